// Reads a Pellox recording with the published MCAP reader (@mcap/core), once streamed from
// start to end and once through its summary and indexes, as viewers do, and prints what it
// found as one JSON object: profile, channels (topic -> encoding, schema, message count).
// Usage: node check.js FILE
"use strict";
const fs = require("fs");
const { McapStreamReader, McapIndexedReader } = require("@mcap/core");

async function main() {
  const file = process.argv[2];
  if (!file) {
    console.error("usage: node check.js FILE");
    process.exit(2);
  }
  const bytes = fs.readFileSync(file);

  // Streamed: every record in file order, CRCs checked.
  const stream = new McapStreamReader({ validateCrcs: true });
  stream.append(bytes);
  const channels = new Map();
  const schemas = new Map();
  const counts = {};
  let profile = null;
  let footer = false;
  let jsonErrors = 0;
  for (let rec; (rec = stream.nextRecord()); ) {
    if (rec.type === "Header") profile = rec.profile;
    if (rec.type === "Schema") schemas.set(rec.id, rec);
    if (rec.type === "Channel") channels.set(rec.id, rec);
    if (rec.type === "Footer") footer = true;
    if (rec.type === "Message") {
      const ch = channels.get(rec.channelId);
      counts[ch.topic] = (counts[ch.topic] || 0) + 1;
      if (ch.messageEncoding === "json") {
        try {
          JSON.parse(Buffer.from(rec.data).toString("utf8"));
        } catch (e) {
          jsonErrors++;
        }
      }
    }
  }

  // Indexed: summary, chunk indexes, message indexes.
  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
  };
  const indexed = await McapIndexedReader.Initialize({ readable });
  const indexedCounts = {};
  for await (const m of indexed.readMessages()) {
    const topic = indexed.channelsById.get(m.channelId).topic;
    indexedCounts[topic] = (indexedCounts[topic] || 0) + 1;
  }
  const statistics = {};
  if (indexed.statistics) {
    for (const [id, n] of indexed.statistics.channelMessageCounts)
      statistics[indexed.channelsById.get(id).topic] = Number(n);
  }

  const out = { profile, footer, done: stream.done(), json_errors: jsonErrors, channels: {} };
  for (const ch of channels.values()) {
    const schema = schemas.get(ch.schemaId);
    out.channels[ch.topic] = {
      encoding: ch.messageEncoding,
      schema: schema ? schema.name : "",
      schema_encoding: schema ? schema.encoding : "",
      messages: counts[ch.topic] || 0,
      indexed_messages: indexedCounts[ch.topic] || 0,
      statistics_messages: statistics[ch.topic] || 0,
    };
  }
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
});
