// Checks the GraphQL requests quarnel sent to the Linear stand-in against Linear's own schema, as
// its official SDK (@linear/sdk) carries it in its type declarations: the query parses with the
// reference GraphQL parser (graphql-js), every field exists on its type, every argument on its
// field with the variable's type, enum literals are enum values, scalars get no selection and
// objects need one, and the variables' input objects name only fields their input type has.
//
//   node linear_schema_check.mjs < stand-in-log.jsonl
//
// Prints one line per fault ("OPERATION: path: what") and exits 1 when there is any; else prints
// "checked N requests" and exits 0.
import { parse, Kind } from "graphql";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdkDir = path.dirname(fileURLToPath(import.meta.resolve("@linear/sdk")));
const declarations = fs
  .readdirSync(sdkDir)
  .filter((name) => name.endsWith(".d.mts"))
  .map((name) => fs.readFileSync(path.join(sdkDir, name), "utf8"))
  .find((text) => text.includes("type QueryIssueArgs = {"));
if (!declarations) {
  console.log("@linear/sdk: no schema declarations found in " + sdkDir);
  process.exit(2);
}

// The schema, read back from the generated declarations: object, input and argument types as
// `type Name = [Base & ]{ field?: Maybe<...>; }`, enums as `declare enum Name { Key = "value", }`.
const source = declarations.replace(/\/\*[\s\S]*?\*\//g, "");
const types = new Map(); // name -> Map(field -> {type, list, required})
const enums = new Map(); // name -> Set(values)
const unwrap = (text) => {
  let t = text.trim();
  let required = true;
  let list = false;
  for (;;) {
    const m = /^(Maybe|InputMaybe|Array)<(.*)>$/.exec(t);
    if (!m) break;
    if (m[1] === "Array") list = true;
    else if (!list) required = false;
    t = m[2].trim();
  }
  const scalar = /^Scalars\["(\w+)"\](\["(input|output)"\])?$/.exec(t);
  return { type: scalar ? scalar[1] : t, list, required };
};
for (const m of source.matchAll(/^type (\w+) = (?:[\w\s&]*&\s*)?\{\n([\s\S]*?)^\};/gm)) {
  const fields = new Map();
  for (const f of m[2].matchAll(/^\s+(\w+)(\??): (.*);$/gm)) {
    if (f[1] === "__typename") continue;
    const info = unwrap(f[3]);
    if (f[2] === "?") info.required = false;
    fields.set(f[1], info);
  }
  types.set(m[1], fields);
}
for (const m of source.matchAll(/^declare enum (\w+) \{\n([\s\S]*?)^\}/gm))
  enums.set(m[1], new Set([...m[2].matchAll(/= "([^"]*)"/g)].map((v) => v[1])));
const SCALARS = new Set(["ID", "String", "Int", "Float", "Boolean", "DateTime", "TimelessDate", "JSON",
  "JSONObject", "JSONString", "UUID", "Duration", "DateTimeOrDuration", "TimelessDateOrDuration"]);
const isLeaf = (type) => SCALARS.has(type) || enums.has(type);
const capital = (word) => word.charAt(0).toUpperCase() + word.slice(1);
// The interfaces' own fields are declared on the interface type (`Node & {...}`), which is
// enough for the fields quarnel reads.
const fieldsOf = (type) => types.get(type);

const faults = [];
const fault = (op, where, what) => faults.push(`${op}: ${where}: ${what}`);

// A declared variable type as written: `[String!]!` -> {type, list, required}.
const varType = (node) => {
  let required = false;
  let list = false;
  let t = node;
  if (t.kind === Kind.NON_NULL_TYPE) { required = true; t = t.type; }
  if (t.kind === Kind.LIST_TYPE) { list = true; t = t.type; if (t.kind === Kind.NON_NULL_TYPE) t = t.type; }
  return { type: t.name.value, list, required };
};

// An input value (from the variables) against its input type.
const checkInput = (op, where, value, info) => {
  if (value === null || value === undefined) {
    if (info.required) fault(op, where, `null for a required ${info.type}`);
    return;
  }
  if (info.list) {
    if (!Array.isArray(value)) return fault(op, where, `not a list of ${info.type}`);
    value.forEach((v, i) => checkInput(op, `${where}[${i}]`, v, { ...info, list: false, required: false }));
    return;
  }
  if (enums.has(info.type)) {
    if (!enums.get(info.type).has(value)) fault(op, where, `"${value}" is not a value of ${info.type}`);
    return;
  }
  const kind = typeof value;
  switch (info.type) {
    case "String": case "ID": case "DateTime": case "TimelessDate": case "UUID": case "Duration":
    case "DateTimeOrDuration": case "TimelessDateOrDuration": case "JSONString":
      if (kind !== "string") fault(op, where, `${kind} for ${info.type}`);
      return;
    case "Int":
      if (!Number.isInteger(value)) fault(op, where, `${JSON.stringify(value)} for Int`);
      return;
    case "Float":
      if (kind !== "number") fault(op, where, `${kind} for Float`);
      return;
    case "Boolean":
      if (kind !== "boolean") fault(op, where, `${kind} for Boolean`);
      return;
    case "JSON": case "JSONObject":
      return;
  }
  const fields = fieldsOf(info.type);
  if (!fields) return fault(op, where, `unknown input type ${info.type}`);
  if (kind !== "object" || Array.isArray(value)) return fault(op, where, `not an object for ${info.type}`);
  for (const [key, v] of Object.entries(value)) {
    const f = fields.get(key);
    if (!f) fault(op, `${where}.${key}`, `${info.type} has no field ${key}`);
    else checkInput(op, `${where}.${key}`, v, f);
  }
  for (const [key, f] of fields)
    if (f.required && !(key in value)) fault(op, `${where}.${key}`, `required by ${info.type}, not sent`);
};

// A literal argument (in the query text) against its type.
const checkLiteral = (op, where, node, info) => {
  if (node.kind === Kind.ENUM) {
    if (!enums.get(info.type)?.has(node.value)) fault(op, where, `${node.value} is not a value of ${info.type}`);
  } else if (node.kind === Kind.INT) {
    if (info.type !== "Int" && info.type !== "Float") fault(op, where, `an Int for ${info.type}`);
  } else if (node.kind === Kind.STRING) {
    if (isLeaf(info.type) && ["Int", "Float", "Boolean"].includes(info.type)) fault(op, where, `a String for ${info.type}`);
  } else if (node.kind === Kind.BOOLEAN) {
    if (info.type !== "Boolean") fault(op, where, `a Boolean for ${info.type}`);
  }
};

const checkSelection = (op, where, parentType, selectionSet, declared, used) => {
  for (const sel of selectionSet.selections) {
    if (sel.kind !== Kind.FIELD) {
      fault(op, where, "fragments are not expected in quarnel's queries");
      continue;
    }
    const name = sel.name.value;
    const at = `${where}.${name}`;
    if (name === "__typename") continue;
    const field = fieldsOf(parentType)?.get(name);
    if (!field) {
      fault(op, at, `${parentType} has no field ${name}`);
      continue;
    }
    const args = types.get(parentType + capital(name) + "Args") ?? new Map();
    const given = new Set();
    for (const arg of sel.arguments ?? []) {
      const a = args.get(arg.name.value);
      given.add(arg.name.value);
      if (!a) {
        fault(op, at, `${parentType}.${name} takes no argument ${arg.name.value}`);
        continue;
      }
      if (arg.value.kind === Kind.VARIABLE) {
        const v = declared.get(arg.value.name.value);
        used.add(arg.value.name.value);
        if (!v) fault(op, at, `$${arg.value.name.value} is not declared`);
        else if (v.type !== a.type || v.list !== a.list || (a.required && !v.required))
          fault(op, at, `$${arg.value.name.value} is ${v.type}${v.required ? "!" : ""}, ${arg.name.value} wants ${a.list ? "[" : ""}${a.type}${a.list ? "]" : ""}${a.required ? "!" : ""}`);
      } else {
        checkLiteral(op, `${at}(${arg.name.value})`, arg.value, a);
      }
    }
    for (const [argName, a] of args)
      if (a.required && !given.has(argName)) fault(op, at, `required argument ${argName} not given`);
    if (isLeaf(field.type)) {
      if (sel.selectionSet) fault(op, at, `${field.type} is a leaf and takes no selection`);
    } else if (!sel.selectionSet) {
      fault(op, at, `${field.type} needs a selection`);
    } else {
      checkSelection(op, at, field.type, sel.selectionSet, declared, used);
    }
  }
};

const lines = fs.readFileSync(0, "utf8").split("\n").filter((l) => l.trim());
let checked = 0;
for (const line of lines) {
  const record = JSON.parse(line);
  if (typeof record.query !== "string") continue;
  const op = record.op ?? record.operation ?? "request";
  let doc;
  try {
    doc = parse(record.query);
  } catch (e) {
    fault(op, "query", `does not parse: ${e.message}`);
    continue;
  }
  checked++;
  for (const def of doc.definitions) {
    if (def.kind !== Kind.OPERATION_DEFINITION) continue;
    const root = def.operation === "mutation" ? "Mutation" : "Query";
    const declared = new Map();
    for (const v of def.variableDefinitions ?? []) declared.set(v.variable.name.value, varType(v.type));
    const used = new Set();
    checkSelection(op, root, root, def.selectionSet, declared, used);
    for (const [name, info] of declared) {
      if (!used.has(name)) fault(op, `$${name}`, "declared and never used");
      const value = record.variables?.[name];
      checkInput(op, `$${name}`, value, info);
    }
  }
}
for (const f of [...new Set(faults)]) console.log(f);
if (faults.length) process.exit(1);
console.log(`checked ${checked} requests`);
