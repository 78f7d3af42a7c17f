// Connects to Pellox's live view with the published client of the viewer's WebSocket protocol
// (@foxglove/ws-protocol over ws), lists the channels, subscribes to every one, and checks
// every message with ajv against the published JSON schemas of @foxglove/schemas: the schema
// advertised must be the published one, and each message must validate. For the poses it
// measures the time from the message's own timestamp to its arrival.
// Prints one JSON object: server, capabilities, channels (topic -> schema, published,
// messages, invalid, first_error), latency_ms {n, p50, p99, max}, closed {code, reason}.
// Usage: node client.js URL [--seconds S] [--stall]
//   --seconds S     receive until the server closes, at most S seconds (default 5)
//   --stall         subscribe, then never read again (the socket is paused): a client that
//                   falls behind; prints what it had before it stalled
"use strict";
const util = require("util");
const WebSocket = require("ws");
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const Ajv = require("ajv");
const published = require("@foxglove/schemas/jsonschema");

const args = process.argv.slice(2);
const url = args[0];
if (!url) {
  console.error("usage: node client.js URL [--seconds S] [--stall]");
  process.exit(2);
}
const seconds = Number(args.includes("--seconds") ? args[args.indexOf("--seconds") + 1] : 5);
const stall = args.includes("--stall");

const byTitle = new Map();
for (const schema of Object.values(published))
  if (schema && typeof schema.title === "string") byTitle.set(schema.title, schema);
// The published schemas use the "contentEncoding" annotation of newer drafts.
const ajv = new Ajv({ strict: false, allErrors: false });
const validators = new Map();

const out = { server: null, capabilities: null, channels: {}, latency_ms: null, closed: null };
const bySubscription = new Map();
const latencies = [];
const decoder = new TextDecoder();

const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
const client = new FoxgloveClient({ ws });

function finish() {
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  out.latency_ms = latencies.length
    ? { n: latencies.length, p50: at(0.5), p99: at(0.99), max: latencies[latencies.length - 1] }
    : { n: 0 };
  process.stdout.write(JSON.stringify(out) + "\n");
  process.exit(0);
}

client.on("serverInfo", (info) => {
  out.server = info.name;
  out.capabilities = info.capabilities;
});
client.on("advertise", (channels) => {
  for (const ch of channels) {
    const expected = byTitle.get(ch.schemaName);
    let carried = null;
    try {
      carried = JSON.parse(ch.schema);
    } catch (e) {}
    out.channels[ch.topic] = {
      schema: ch.schemaName,
      published: !!expected && ch.schemaEncoding === "jsonschema" && util.isDeepStrictEqual(carried, expected),
      messages: 0,
      invalid: 0,
      first_error: "",
    };
    if (!validators.has(ch.schemaName)) validators.set(ch.schemaName, ajv.compile(expected || carried || {}));
  }
  // Every validator is ready (compiling one takes a while): now all subscriptions at once.
  for (const ch of channels) bySubscription.set(client.subscribe(ch.id), ch);
  if (stall) {
    // Never read again: the kernel's buffers fill and the server must hold or drop.
    setTimeout(() => ws._socket.pause(), 50);
  }
});
client.on("message", ({ subscriptionId, data }) => {
  const arrival = performance.timeOrigin + performance.now();
  const ch = bySubscription.get(subscriptionId);
  if (!ch) return;
  const entry = out.channels[ch.topic];
  entry.messages++;
  let msg;
  try {
    msg = JSON.parse(decoder.decode(data));
  } catch (e) {
    entry.invalid++;
    if (!entry.first_error) entry.first_error = "not JSON";
    return;
  }
  const validate = validators.get(ch.schemaName);
  if (!validate(msg)) {
    entry.invalid++;
    if (!entry.first_error) entry.first_error = ajv.errorsText(validate.errors);
  }
  if (ch.schemaName === "foxglove.PoseInFrame" && msg.timestamp) {
    const made = msg.timestamp.sec * 1000 + msg.timestamp.nsec / 1e6;
    latencies.push(arrival - made);
  }
});
client.on("close", (event) => {
  out.closed = { code: event.code, reason: String(event.reason || "") };
  finish();
});
client.on("error", (e) => {
  out.error = String(e && e.message ? e.message : e);
});
setTimeout(finish, seconds * 1000);
process.on("SIGTERM", finish);
