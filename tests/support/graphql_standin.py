#!/usr/bin/env python3
"""A small Linear GraphQL service on loopback for the `quarnel linear` tests.

It keeps a workspace in memory (one team with its states, issues, projects, users), answers the
operations quarnel sends by the field each query asks for (after checking the query's shape as a
GraphQL server would: brackets, declared and sent variables; a bad one is a 400), and applies them (creates get ids and
identifiers). Every request is logged as one JSON line: the operation, the headers (names lower
case), the variables, the query and the time it arrived.

    graphql_standin.py PORT LOG [SCRIPT [PORT_FILE]]

SCRIPT is a JSON file: {"workspace": {...overrides...}, "states": [...the team's states...], "faults": [{"op": "issueCreate", "nth": 2,
"status": 200, "body": {...}, "headers": [[name, value]], "reset_in_ms": 1000}]}; a fault answers
the nth (1-based) request of that operation instead of the service. `reset_in_ms` writes an
x-ratelimit-requests-reset header that many milliseconds ahead of the answer.
"""
import json
import light_http
import os
import re
import sys
import time

PORT = int(sys.argv[1])
LOG = sys.argv[2]
SCRIPT = json.load(open(sys.argv[3])) if len(sys.argv) > 3 else {}
# PORT 0: the system picks a free port, written to PORT_FILE once the service listens (a port
# picked before the start could be taken by another test's peer in between).
PORT_FILE = sys.argv[4] if len(sys.argv) > 4 else None

TEAM = {"id": "team-eng", "key": "ENG", "name": "Engineering"}
STATES = [
    {"id": "st-backlog", "name": "Backlog", "type": "backlog"},
    {"id": "st-todo", "name": "Todo", "type": "unstarted"},
    {"id": "st-progress", "name": "In Progress", "type": "started"},
    {"id": "st-review", "name": "In Review", "type": "started"},
    {"id": "st-done", "name": "Done", "type": "completed"},
    {"id": "st-canceled", "name": "Canceled", "type": "canceled"},
]
STATES = SCRIPT.get("states", STATES)
STATE_BY_ID = {s["id"]: s for s in STATES}
workspace = {
    "viewer": {"id": "user-ann", "name": "Ann", "email": "ann@example.com"},
    "organization": {"name": "Example"},
    "users": [{"id": "user-ann", "name": "Ann", "email": "ann@example.com"},
              {"id": "user-bob", "name": "Bob", "email": "bob@example.com"}],
    "projects": [],
    "issues": [],
}
workspace.update(SCRIPT.get("workspace", {}))
counts = {}
next_number = [100 + len(workspace["issues"])]
relations = []

OPERATIONS = ["issueCreate", "issueUpdate", "commentCreate", "issueRelationCreate", "projectCreate",
              "projectMilestoneCreate", "issueSearch", "searchIssues", "issues", "issue", "viewer", "team",
              "projects", "users"]


def operation(query):
    for name in OPERATIONS:
        if re.search(r"[{\s]" + name + r"\s*[({]", query):
            return name
    return "unknown"


def query_fault(query, variables):
    """What a GraphQL server would refuse in the query's shape: unbalanced brackets, a variable
    used but not declared, a declared one not sent, a required one sent as null."""
    depth = []
    for c in query:
        if c in "({[":
            depth.append(c)
        elif c in ")}]":
            if not depth or "({["[")}]".index(c)] != depth.pop():
                return "unbalanced brackets"
    if depth:
        return "unbalanced brackets"
    head = re.match(r"\s*(query|mutation)\s*(\(([^)]*)\))?\s*{", query)
    if not head:
        return "no operation"
    declared = {}
    for part in filter(None, (x.strip() for x in (head.group(3) or "").split(","))):
        name, kind = (x.strip() for x in part.split(":", 1))
        declared[name.lstrip("$")] = kind
    body = query[head.end():]
    for used in set(re.findall(r"\$(\w+)", body)):
        if used not in declared:
            return "variable $%s is not declared" % used
    for name, kind in declared.items():
        if kind.endswith("!") and variables.get(name) is None:
            return "variable $%s of type %s was not given" % (name, kind)
        if kind.rstrip("!") == "String" and name in variables and not isinstance(variables[name], str):
            return "variable $%s is not a string" % name
    for name in variables:
        if name not in declared:
            return "variable $%s was sent but is not declared" % name
    return None


def issue_node(issue):
    state = STATE_BY_ID[issue["stateId"]]
    node = {"id": issue["id"], "identifier": issue["identifier"], "title": issue["title"],
            "description": issue.get("description", ""), "url": "https://linear.example/" + issue["identifier"],
            "branchName": issue.get("branchName", ""), "priority": issue.get("priority", 0),
            "updatedAt": issue.get("updatedAt", "2026-01-01T00:00:00.000Z"),
            "state": {"name": state["name"], "type": state["type"]},
            "assignee": {"name": issue["assignee"]} if issue.get("assignee") else None,
            "team": {"id": TEAM["id"], "key": TEAM["key"]},
            "project": None, "projectMilestone": None, "parent": None,
            "children": {"nodes": []},
            # An issue's "blocks" list (identifiers) gives both sides of the blocks relation.
            "relations": {"nodes": [{"type": "blocks", "relatedIssue": {"identifier": b}}
                                    for b in issue.get("blocks", [])]},
            "inverseRelations": {"nodes": [{"type": "blocks", "issue": {"identifier": o["identifier"]}}
                                           for o in workspace["issues"] if issue["identifier"] in o.get("blocks", [])]},
            "labels": {"nodes": []}, "comments": {"nodes": issue.get("comments", [])}}
    for project in workspace["projects"]:
        if project["id"] == issue.get("projectId"):
            node["project"] = {"name": project["name"]}
    if issue.get("parentId"):
        parent = find_issue(issue["parentId"])
        node["parent"] = {"identifier": parent["identifier"]} if parent else None
    return node


def find_issue(ref):
    for issue in workspace["issues"]:
        if ref in (issue["id"], issue["identifier"]):
            return issue
    return None


def project_node(project):
    return {"id": project["id"], "name": project["name"], "description": project.get("description", ""),
            "state": "planned", "url": "https://linear.example/project/" + project["id"],
            "projectMilestones": {"nodes": project.get("milestones", [])}}


def serve(op, variables):
    if op == "viewer":
        return {"data": {"viewer": workspace["viewer"], "organization": workspace["organization"],
                         "teams": {"nodes": [TEAM]}}}
    if op == "team":
        return {"data": {"team": {"states": {"nodes": STATES}}}}
    if op == "users":
        return {"data": {"users": {"nodes": workspace["users"]}}}
    if op == "projects":
        return {"data": {"projects": {"nodes": [project_node(p) for p in workspace["projects"]]}}}
    if op == "issue":
        issue = find_issue(variables.get("id", ""))
        return {"data": {"issue": issue_node(issue) if issue else None}}
    if op in ("issues", "issueSearch", "searchIssues"):
        return {"data": {op: {"nodes": [issue_node(i) for i in workspace["issues"]]}}}
    given = variables.get("input", {})
    if op == "projectCreate":
        project = {"id": "proj-%d" % (len(workspace["projects"]) + 1), "name": given["name"],
                   "description": given.get("description", ""), "milestones": []}
        workspace["projects"].append(project)
        return {"data": {"projectCreate": {"success": True, "project": project_node(project)}}}
    if op == "projectMilestoneCreate":
        project = next(p for p in workspace["projects"] if p["id"] == given["projectId"])
        milestone = {"id": "ms-%d" % (len(project["milestones"]) + 1), "name": given["name"],
                     "description": given.get("description", ""), "targetDate": given.get("targetDate"),
                     "sortOrder": len(project["milestones"])}
        project["milestones"].append(milestone)
        return {"data": {"projectMilestoneCreate": {"success": True, "projectMilestone": milestone}}}
    if op == "issueCreate":
        number = next_number[0]
        next_number[0] += 1
        issue = dict(given)
        issue.update({"id": "issue-%d" % number, "identifier": "ENG-%d" % number, "stateId": "st-backlog",
                      "branchName": "ann/eng-%d-work" % number})
        workspace["issues"].append(issue)
        return {"data": {"issueCreate": {"success": True, "issue": issue_node(issue)}}}
    if op == "issueUpdate":
        issue = find_issue(variables.get("id", ""))
        if issue is None:
            return {"data": None, "errors": [{"message": "Entity not found"}]}
        issue.update(given)
        return {"data": {"issueUpdate": {"success": True, "issue": issue_node(issue)}}}
    if op == "commentCreate":
        issue = find_issue(given.get("issueId", ""))
        if issue is None:
            return {"data": None, "errors": [{"message": "Entity not found"}]}
        issue.setdefault("comments", []).append({"body": given["body"], "createdAt": "now", "user": {"name": "Ann"}})
        return {"data": {"commentCreate": {"success": True, "comment": {
            "id": "c-%d" % len(issue["comments"]), "url": "https://linear.example/%s#c" % issue["identifier"]}}}}
    if op == "issueRelationCreate":
        relations.append(given)
        return {"data": {"issueRelationCreate": {"success": True, "issueRelation": {"id": "rel-%d" % len(relations)}}}}
    return {"errors": [{"message": "Cannot query this field"}]}


class Handler(light_http.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        raw = self.rfile.read(length)
        request = json.loads(raw)
        query = request.get("query", "")
        variables = request.get("variables", {})
        op = operation(query)
        counts[op] = counts.get(op, 0) + 1
        with open(LOG, "a") as log:
            log.write(json.dumps({"op": op, "t": time.time(), "raw": raw.decode(),
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "variables": variables, "query": query}) + "\n")
        status, headers, answer = 200, [], None
        for fault in SCRIPT.get("faults", []):
            if fault["op"] == op and fault.get("nth", 1) == counts[op]:
                status = fault.get("status", 200)
                headers = list(fault.get("headers", []))
                if "reset_in_ms" in fault:
                    headers.append(["x-ratelimit-requests-reset", str(int(time.time() * 1000) + fault["reset_in_ms"])])
                answer = fault.get("body", {"errors": [{"message": "scripted"}]})
        fault = query_fault(query, variables)
        if answer is None and fault:
            status, answer = 400, {"errors": [{"message": "GraphQL: " + fault}]}
        if answer is None:
            answer = serve(op, variables)
        data = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("content-length", str(len(data)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True


server = light_http.HTTPServer(("127.0.0.1", PORT), Handler)
if PORT_FILE:
    with open(PORT_FILE + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(PORT_FILE + ".part", PORT_FILE)
print("listening", flush=True)
deadline = time.time() + 300
server.timeout = 0.2
while time.time() < deadline:
    server.handle_request()
