// An agent at work on the running composer, through the official protocol
// client and the bridge it launches. Prints one line per check:
//   CHECK <name> ok | CHECK <name> FAIL <detail>
// and asks the test that runs it to act on the window with
//   ASK <action>   answered on standard input by   DONE [ok|fail <why>]
// Exits 0 when every check passed.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { createInterface } from "node:readline";
import { isDeepStrictEqual } from "node:util";

const bridge = process.argv[2];
// The composer's interface language: its validation messages speak it.
const indonesian = process.argv[3] === "id";
let failed = 0;
function check(name, ok, detail = "") {
  if (!ok) failed++;
  console.log(`CHECK ${name} ${ok ? "ok" : "FAIL " + detail}`);
}

const answers = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function ask(action) {
  console.log(`ASK ${action}`);
  const { value } = await answers.next();
  return value ?? "";
}

const noteSchema = {
  type: "object",
  properties: {
    step: { type: "integer", minimum: 0, maximum: 63 },
    pitch: { type: "integer", minimum: 24, maximum: 96 },
    length: { type: "integer", minimum: 1, maximum: 64 },
    velocity: { type: "number", minimum: 0.05, maximum: 1 },
  },
  required: ["step", "pitch", "length", "velocity"],
  additionalProperties: false,
};
const expectedTools = [
  {
    name: "read_music_project",
    title: "Read music project",
    description: "Read tracks, patterns, notes, song order, tempo, and mixer settings from this composer.",
    inputSchema: { type: "object", properties: {}, additionalProperties: false },
    annotations: { readOnlyHint: true, untrustedContentHint: true },
  },
  {
    name: "replace_pattern_notes",
    title: "Write pattern notes",
    description:
      "Replace the notes of one track in an existing pattern and update the visible editor. One step is a sixteenth note; pitches use MIDI numbers. The change can be undone.",
    inputSchema: {
      type: "object",
      properties: {
        patternId: { type: "string" },
        trackId: { type: "string" },
        notes: { type: "array", maxItems: 512, items: noteSchema },
      },
      required: ["patternId", "trackId", "notes"],
      additionalProperties: false,
    },
    annotations: { readOnlyHint: false, untrustedContentHint: false },
  },
];

const client = new Client({ name: "tembrel-agent-test", version: "1.0.0" });
// The bridge finds the composer through the runtime folder the test set.
await client.connect(new StdioClientTransport({ command: bridge, args: [], env: { ...process.env }, stderr: "inherit" }));
check("server names itself", client.getServerVersion()?.name === "Tembrel", JSON.stringify(client.getServerVersion()));

const { tools } = await client.listTools();
check("two tools", tools.length === 2, String(tools.length));
// The client keeps only the annotations the protocol defines: the server's
// untrustedContentHint reaches the wire (the session's own tests read it
// there) but not this far.
const known = ({ untrustedContentHint, ...rest }) => rest;
for (const expected of expectedTools) {
  const got = tools.find((t) => t.name === expected.name);
  for (const field of Object.keys(expected)) {
    const want = field === "annotations" ? known(expected[field]) : expected[field];
    check(`${expected.name} ${field}`, isDeepStrictEqual(got?.[field], want), JSON.stringify(got?.[field]));
  }
}

async function read() {
  const r = await client.callTool({ name: "read_music_project", arguments: {} });
  return r.structuredContent;
}
async function write(patternId, trackId, notes) {
  return client.callTool({ name: "replace_pattern_notes", arguments: { patternId, trackId, notes } });
}
const text = (r) => r.content?.[0]?.text;
const notesOf = (project, patternId, trackId) => project.patterns.find((p) => p.id === patternId).notes[trackId];
const ids = (project) => project.patterns.flatMap((p) => Object.values(p.notes).flat().map((n) => n.id));

const demo = await read();
check("reads the demo", demo.name === "Midnight sketches" && demo.tracks.length === 6 && demo.patterns.length === 2);
check("notes carry ids", ids(demo).length > 0 && ids(demo).every((id) => typeof id === "string" && id.length > 0));
const [A, B] = demo.patterns.map((p) => p.id);
const piano = demo.tracks[3].id;
const before = notesOf(demo, A, piano);

// Written and undone in the window.
let r = await write(A, piano, [{ step: 0, pitch: 60, length: 4, velocity: 0.8 }]);
check("a write answers its count", !r.isError && isDeepStrictEqual(r.structuredContent, { patternId: A, trackId: piano, noteCount: 1 }), JSON.stringify(r));
let now = await read();
check("the write is in the project", isDeepStrictEqual(notesOf(now, A, piano).map(({ id, ...n }) => n), [{ step: 0, pitch: 60, length: 4, velocity: 0.8 }]));
check("every note has a new id", ids(now).every((id) => !ids(demo).includes(id)));
check("undo in the window", (await ask("undo")) === "DONE ok");
now = await read();
check("undo brought the notes back", isDeepStrictEqual(notesOf(now, A, piano).map(({ id, ...n }) => n), before.map(({ id, ...n }) => n)));

r = await write(A, piano, []);
check("an empty list empties the track", !r.isError && r.structuredContent.noteCount === 0 && notesOf(await read(), A, piano).length === 0);

r = await write(A, piano, [{ step: 30, pitch: 64, length: 8, velocity: 0.5 }]);
check("a note past the end is cut", !r.isError && notesOf(await read(), A, piano)[0]?.length === 2);

const failures = [
  ["step 40 in 32 steps", [{ step: 40, pitch: 60, length: 1, velocity: 0.5 }],
    indonesian ? "Data nada tidak valid." : "Invalid note data."],
  ["velocity 0.04", [{ step: 0, pitch: 60, length: 1, velocity: 0.04 }], "Velocity must be between 0.05 and 1."],
  ["no velocity", [{ step: 0, pitch: 60, length: 1 }], "Velocity must be between 0.05 and 1."],
  ["an entry that is not an object", [7], "Velocity must be between 0.05 and 1."],
];
for (const [name, notes, message] of failures) {
  const unchanged = await read();
  r = await write(A, piano, notes);
  check(`${name} is refused`, r.isError === true && text(r) === message, JSON.stringify(r));
  check(`${name} changes nothing`, isDeepStrictEqual(await read(), unchanged));
}

// A write while the song plays stops it and selects what it wrote.
check("playing", (await ask("play")) === "DONE ok");
const bass = demo.tracks[5].id;
r = await write(A, bass, [{ step: 4, pitch: 36, length: 2, velocity: 1 }]);
check("a write while playing", !r.isError, JSON.stringify(r));
const shown = await ask(`stopped-and-selected ${A} ${bass}`);
check("the write stopped playback and selected its pattern and track", shown === "DONE ok", shown);

// The person starts a new project: what the agent read is gone.
check("a new project in the window", (await ask("new-project")) === "DONE ok");
r = await write(A, piano, []);
check("a pattern gone since the read is not found", r.isError === true && text(r) === "Pattern or track not found.", JSON.stringify(r));

await client.close();
process.exit(failed === 0 ? 0 : 1);
