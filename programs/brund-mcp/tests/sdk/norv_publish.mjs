// norv publishes a processed meeting into a fresh suite container through
// its own publish path (the norv side program), and brund-mcp, driven by the
// official MCP client, finds it: the meeting, its task and decision, norv's
// actions, and one action run with the user's consent, in the client and
// in norv's own confirmation.
//   node norv_publish.mjs <client library folder> <brund-mcp> <norv side> <folder>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const [libraryDir, server, norvSide, folder] = process.argv.slice(2);
const sdk = path.join(libraryDir, 'node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');
const { ElicitRequestSchema } = await load('types.js');

const container = path.join(folder, 'container');
const dataDir = path.join(folder, 'data');
const home = path.join(folder, 'home');
fs.mkdirSync(home, { recursive: true });
const env = { ...process.env, BRUND_CONTAINER_DIR: container, HOME: home };

// norv, with its worker taking up the action queue.
const norv = spawn(norvSide, [dataDir], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: norv.stdout })[Symbol.asyncIterator]();
// Its answers; the log lines it writes in between are passed over.
const nextLine = async () => {
  for (;;) {
    const { value, done } = await lines.next();
    assert.ok(!done, 'the norv side ended early');
    if (value.startsWith('ready ') || value === 'refreshed') return value;
  }
};
const ready = await nextLine();
assert.match(ready, /^ready [0-9a-f-]{36}$/);
const uuid = ready.slice('ready '.length);
const meetingUrn = `brund:norv/meeting/${uuid}`;

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

const connect = async (capabilities) => {
  const client = new Client({ name: 'norv-publish-test', version: '0.0.1' }, { capabilities });
  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { BRUND_CONTAINER_DIR: container, NORV_DATA_DIR: dataDir, HOME: home },
    stderr: 'pipe',
  });
  let errors = '';
  transport.stderr.on('data', (chunk) => { errors += chunk; });
  await client.connect(transport);
  return { client, child: transport._process, errors: () => errors };
};

// The user allows what they are asked, unless a test says otherwise.
const asked = [];
let refuseNext = false;
const asking = await connect({ elicitation: {} });
asking.client.setRequestHandler(ElicitRequestSchema, async (request) => {
  asked.push(request.params.message);
  if (refuseNext) {
    refuseNext = false;
    return { action: 'decline' };
  }
  return { action: 'accept', content: { allow: true } };
});
const call = async (client, name, args) => {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${text(result)}`);
  return JSON.parse(text(result));
};

// A search finds the meeting norv published, with what norv publishes of it.
const found = await call(asking.client, 'search', { query: 'Quarterly' });
const meeting = found.find((node) => node.type === 'meeting');
assert.ok(meeting, JSON.stringify(found));
assert.equal(meeting.urn, meetingUrn);
assert.equal(meeting.app, 'norv');
assert.equal(meeting.title, 'Quarterly planning');
assert.equal(meeting.subtitle, '30 min');

// The node and its neighbours: the task and the decision raised in it.
const shown = await call(asking.client, 'get_node', { urn: meetingUrn, sensitive_data_confirmed: true });
assert.deepEqual(shown.node.props, {
  attendees: ['anna@acme.example', 'Bo Berg'],
  durationSeconds: 1800,
  end: '2025-03-04T10:00:00.000Z',
  start: '2025-03-04T09:30:00.000Z',
  title: 'Quarterly planning',
});
const raised = shown.neighbors.filter((n) => n.edge === 'raised_in');
assert.deepEqual(raised.map((n) => [n.node.type, n.node.title, n.to]).sort(), [
  ['decision', 'Ship the release in May', meetingUrn],
  ['task', 'Send the budget to finance', meetingUrn],
]);
const task = raised.find((n) => n.node.type === 'task').node;
assert.equal(task.subtitle, 'Anna');
assert.equal(task.props.meetingURN, meetingUrn);
assert.equal(task.props.done, false);
// Nothing of the transcript or the summary went into the suite's stores.
for (const node of [shown.node, ...raised.map((n) => n.node)]) {
  const all = JSON.stringify(node);
  assert.ok(!all.includes('Welcome to planning'), all);
  assert.ok(!all.includes('The budget stays'), all);
}

const walk = await call(asking.client, 'traverse', { from: meetingUrn, sensitive_data_confirmed: true });
assert.deepEqual(walk.nodes.map((node) => node.title).sort(), ['Send the budget to finance', 'Ship the release in May']);

// norv's own actions are listed.
const actions = await call(asking.client, 'list_actions', { app: 'norv' });
assert.deepEqual(actions.map((a) => a.actionId).sort(), [
  'norv.createNote', 'norv.createTask', 'norv.startDictation', 'norv.startRecording', 'norv.stopRecording',
]);

// Allowed in the client, norv's worker runs it.
const before = asked.length;
const created = await call(asking.client, 'invoke_action', {
  action_id: 'norv.createTask',
  params: { text: 'Book the room', assignee: 'Bo Berg' },
});
assert.equal(created.ok, true, JSON.stringify(created));
assert.ok(Number.isInteger(created.result.taskId), JSON.stringify(created));
assert.ok(asked.slice(before).some((message) => message.includes('norv.createTask')), asked.join('\n'));

// Declined in the client, nothing runs.
refuseNext = true;
const refused = await asking.client.callTool({
  name: 'invoke_action',
  arguments: { action_id: 'norv.createTask', params: { text: 'Never made' } },
});
assert.equal(refused.isError, true);
assert.ok(text(refused).startsWith('The user declined norv.createTask'), text(refused));

// A client that cannot ask leaves the consent to norv's own confirmation.
const mute = await connect({});
const confirmed = await call(mute.client, 'invoke_action', {
  action_id: 'norv.createTask',
  params: { text: 'Print the handouts' },
});
assert.equal(confirmed.ok, true, JSON.stringify(confirmed));
assert.ok(Number.isInteger(confirmed.result.taskId), JSON.stringify(confirmed));

// The next reload publishes the new tasks; the meeting's own stay.
norv.stdin.write('refresh\n');
assert.equal(await nextLine(), 'refreshed');
const tasks = await call(asking.client, 'list_nodes', { node_type: 'task', sensitive_data_confirmed: true });
assert.deepEqual(tasks.map((node) => node.title).sort(), [
  'Book the room', 'Print the handouts', 'Send the budget to finance',
]);

for (const side of [asking, mute]) {
  await side.client.close();
  assert.equal(side.child.exitCode, 0, `brund-mcp ended with ${side.child.exitCode} ${side.child.signalCode}`);
  assert.equal(side.errors(), '');
}
norv.stdin.end();
const code = await new Promise((resolve) => norv.on('exit', (exitCode) => resolve(exitCode)));
assert.equal(code, 0, 'the norv side did not end cleanly');
console.log('brund-mcp found what norv published');
