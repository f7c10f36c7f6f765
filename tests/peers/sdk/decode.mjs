// Serves one recorded answer stream on loopback and lets the provider's official SDK decode it,
// then prints what the SDK made of it in the shape the C++ side prints ours:
//   {"stop", "texts", "thinking", "tools": [{"id", "name", "input"}], "usage": {...}}
// "input" in usage counts every prompt token, cached ones included.
// Usage: node decode.mjs anthropic|chat|responses FILE.sse
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

const [kind, file] = process.argv.slice(2);
const body = readFileSync(file);

const server = createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'content-length': body.length });
    res.end(body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

async function anthropic() {
  const client = new Anthropic({ apiKey: 'test-key', baseURL: base, maxRetries: 0 });
  const message = await client.messages
    .stream({ model: 'orca-test', max_tokens: 64, messages: [{ role: 'user', content: 'hi' }] })
    .finalMessage();
  const u = message.usage;
  const cacheRead = u.cache_read_input_tokens ?? 0;
  const cacheWrite = u.cache_creation_input_tokens ?? 0;
  return {
    stop: message.stop_reason,
    texts: message.content.filter((b) => b.type === 'text').map((b) => b.text),
    thinking: message.content.filter((b) => b.type === 'thinking').map((b) => [b.thinking, b.signature]),
    tools: message.content.filter((b) => b.type === 'tool_use').map((b) => ({ id: b.id, name: b.name, input: b.input })),
    usage: { input: u.input_tokens + cacheRead + cacheWrite, output: u.output_tokens, cache_read: cacheRead, cache_write: cacheWrite },
  };
}

const CHAT_STOPS = { stop: 'end_turn', tool_calls: 'tool_use', length: 'max_tokens' };

async function chat() {
  const client = new OpenAI({ apiKey: 'test-key', baseURL: base, maxRetries: 0 });
  const completion = await client.chat.completions
    .stream({ model: 'gpt-test', messages: [{ role: 'user', content: 'hi' }], stream_options: { include_usage: true } })
    .finalChatCompletion();
  const choice = completion.choices[0];
  const u = completion.usage;
  const message = choice.message;
  return {
    stop: CHAT_STOPS[choice.finish_reason] ?? choice.finish_reason,
    texts: message.content ? [message.content] : [],
    thinking: [],
    tools: (message.tool_calls ?? []).map((c) => ({ id: c.id, name: c.function.name, input: JSON.parse(c.function.arguments) })),
    usage: { input: u.prompt_tokens, output: u.completion_tokens, cache_read: u.prompt_tokens_details?.cached_tokens ?? 0, cache_write: 0 },
  };
}

async function responses() {
  const client = new OpenAI({ apiKey: 'test-key', baseURL: base, maxRetries: 0 });
  const response = await client.responses.stream({ model: 'gpt-r-test', input: 'hi' }).finalResponse();
  const items = response.output;
  const calls = items.filter((i) => i.type === 'function_call');
  const u = response.usage;
  // The Responses API names no stop reason: an incomplete answer hit its limit, and one that
  // calls functions waits for their results.
  const stop = response.status === 'incomplete' ? 'max_tokens' : calls.length ? 'tool_use' : 'end_turn';
  return {
    stop,
    texts: items.filter((i) => i.type === 'message').flatMap((m) => m.content.filter((c) => c.type === 'output_text').map((c) => c.text)),
    thinking: items.filter((i) => i.type === 'reasoning').map((i) => [i.summary.map((s) => s.text).join(''), '']),
    tools: calls.map((c) => ({ id: c.call_id, name: c.name, input: JSON.parse(c.arguments) })),
    usage: { input: u.input_tokens, output: u.output_tokens, cache_read: u.input_tokens_details?.cached_tokens ?? 0, cache_write: 0 },
  };
}

const decoders = { anthropic, chat, responses };
try {
  if (!decoders[kind]) throw new Error(`unknown kind ${kind}`);
  process.stdout.write(JSON.stringify(await decoders[kind]()) + '\n');
} catch (error) {
  process.stderr.write(`${error.stack ?? error}\n`);
  process.exitCode = 1;
} finally {
  server.close();
}
