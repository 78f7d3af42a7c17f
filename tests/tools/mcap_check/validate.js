// Reads a Pellox recording with the published MCAP reader (@mcap/core) and checks every
// message of the channels in the viewer's published types against the JSON schemas of the
// npm package @foxglove/schemas, with ajv: the schema a recording carries must be the
// published one (same name, "jsonschema", same content), and each message must validate.
// Prints one JSON object: topic -> {schema, messages, invalid, first_error}, and
// "schema_errors" (schemas that differ from the published ones).
// Usage: node validate.js FILE
"use strict";
const fs = require("fs");
const util = require("util");
const { McapStreamReader } = require("@mcap/core");
const Ajv = require("ajv");
const published = require("@foxglove/schemas/jsonschema");

function main() {
  const file = process.argv[2];
  if (!file) {
    console.error("usage: node validate.js FILE");
    process.exit(2);
  }
  const byTitle = new Map();
  for (const schema of Object.values(published))
    if (schema && typeof schema.title === "string") byTitle.set(schema.title, schema);
  // The published schemas use the "contentEncoding" annotation of newer drafts; ajv's strict
  // mode would refuse the schemas themselves for it, not the messages.
  const ajv = new Ajv({ strict: false, allErrors: false });
  const validators = new Map();

  const stream = new McapStreamReader({ validateCrcs: true });
  stream.append(fs.readFileSync(file));
  const schemas = new Map();
  const channels = new Map();
  const out = { channels: {}, schema_errors: [] };
  for (let rec; (rec = stream.nextRecord()); ) {
    if (rec.type === "Schema") schemas.set(rec.id, rec);
    if (rec.type === "Channel") {
      channels.set(rec.id, rec);
      const schema = schemas.get(rec.schemaId);
      // Schemas and channels come again in the summary: each is taken once.
      if (!schema || !schema.name.startsWith("foxglove.") || out.channels[rec.topic]) continue;
      out.channels[rec.topic] = { schema: schema.name, messages: 0, invalid: 0, first_error: "" };
      if (!validators.has(schema.name)) {
        const expected = byTitle.get(schema.name);
        const carried = JSON.parse(Buffer.from(schema.data).toString("utf8"));
        if (!expected) out.schema_errors.push(schema.name + ": no such published schema");
        else if (schema.encoding !== "jsonschema")
          out.schema_errors.push(schema.name + ": encoding " + schema.encoding);
        else if (!util.isDeepStrictEqual(carried, expected))
          out.schema_errors.push(schema.name + ": differs from the published schema");
        validators.set(schema.name, ajv.compile(expected || carried));
      }
    }
    if (rec.type === "Message") {
      const ch = channels.get(rec.channelId);
      const entry = out.channels[ch.topic];
      if (!entry) continue;
      entry.messages++;
      let ok = false;
      let why = "";
      try {
        const msg = JSON.parse(Buffer.from(rec.data).toString("utf8"));
        const validate = validators.get(entry.schema);
        ok = validate(msg);
        if (!ok) why = ajv.errorsText(validate.errors);
      } catch (e) {
        why = String(e);
      }
      if (!ok) {
        entry.invalid++;
        if (!entry.first_error) entry.first_error = why;
      }
    }
  }
  if (!stream.done()) out.schema_errors.push("the reader did not reach the end of the file");
  console.log(JSON.stringify(out));
}

try {
  main();
} catch (e) {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
}
