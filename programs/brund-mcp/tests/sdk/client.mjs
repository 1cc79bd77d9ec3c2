// Drives brund-mcp with the official MCP client over standard input and
// output, as an AI client does, and checks what a client relies on.
//   node client.mjs <client library folder> <brund-mcp> <container> <norv data folder> <meeting uuid>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [libraryDir, server, container, dataDir, meetingUuid] = process.argv.slice(2);
const sdk = path.join(libraryDir, 'node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(path.join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');
const { ElicitRequestSchema, EmptyResultSchema, ListRootsRequestSchema } = await load('types.js');

const client = new Client(
  { name: 'norv-test-client', version: '0.0.1' },
  { capabilities: { elicitation: {}, roots: { listChanged: false } } },
);

// Each question is answered with the next prepared answer.
const answers = [];
const questions = [];
client.setRequestHandler(ElicitRequestSchema, async (request) => {
  questions.push(request.params.message);
  assert.equal(request.params.requestedSchema.properties.allow.type, 'boolean');
  const answer = answers.shift();
  assert.ok(answer, `unexpected question: ${request.params.message}`);
  return answer;
});
client.setRequestHandler(ListRootsRequestSchema, async () => ({
  roots: [{ uri: pathToFileURL(container).href, name: 'container' }],
}));

const home = path.join(path.dirname(container), 'home');
const project = path.join(path.dirname(container), 'project');
fs.mkdirSync(home, { recursive: true });
fs.mkdirSync(project, { recursive: true });

const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { BRUND_CONTAINER_DIR: container, NORV_DATA_DIR: dataDir, HOME: home },
  stderr: 'pipe',
});
let serverErrors = '';
transport.stderr.on('data', (chunk) => { serverErrors += chunk; });

await client.connect(transport);
const child = transport._process;
assert.deepEqual(client.getServerVersion(), { name: 'brund', version: '1.8.1' });
assert.ok(client.getInstructions().startsWith('brund is a personal work suite.'));
assert.deepEqual(client.getServerCapabilities(), {
  prompts: { listChanged: false },
  tools: { listChanged: false },
});
await client.ping();

const { tools } = await client.listTools();
assert.deepEqual(tools.map((tool) => tool.name), [
  'search', 'get_node', 'traverse', 'list_projects', 'list_actions', 'invoke_action',
  'get_meeting_transcript', 'list_nodes', 'get_engagement_summary', 'setup_tracking',
]);

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

// A search finds the meeting and shows the invoice without its amount.
const found = await client.callTool({ name: 'search', arguments: { query: 'Quarterly' } });
assert.equal(found.isError, false);
const nodes = JSON.parse(text(found));
const meeting = nodes.find((node) => node.type === 'meeting');
const invoice = nodes.find((node) => node.type === 'invoice');
assert.equal(meeting.urn, `brund:norv/meeting/${meetingUuid}`);
assert.equal(invoice.subtitle, undefined);
assert.ok(invoice.redacted.startsWith('financial details need sensitive_data_confirmed'));

// The meeting's transcript, after the user allowed it in the client.
answers.push({ action: 'accept', content: { allow: true } });
const read = await client.callTool({
  name: 'get_meeting_transcript',
  arguments: { uuid: meeting.urn, sensitive_data_confirmed: true },
});
assert.equal(read.isError, false, text(read));
const document = JSON.parse(text(read));
assert.equal(document.title, 'Quarterly planning');
assert.deepEqual(document.transcriptSegments.map((s) => s.text), ['Welcome to planning.', 'Budget is tight.']);
assert.equal(questions.length, 1);
assert.ok(questions[0].includes('norv meeting content'), questions[0]);

// The user says no: nothing is shown, and the assistant is told so.
answers.push({ action: 'decline' });
const refused = await client.callTool({
  name: 'get_meeting_transcript',
  arguments: { sensitive_data_confirmed: true },
});
assert.equal(refused.isError, true);
assert.ok(text(refused).startsWith('The user declined to share their norv meeting content'), text(refused));

// Dismissing the question is the user's no too.
answers.push({ action: 'cancel' });
const dismissed = await client.callTool({
  name: 'list_nodes',
  arguments: { node_type: 'invoice', sensitive_data_confirmed: true },
});
assert.equal(dismissed.isError, true);
assert.ok(text(dismissed).startsWith('The user declined to share their sorle financial data'), text(dismissed));

// Confirmed and allowed, the invoice's amount is shown.
answers.push({ action: 'accept' });
const amounts = await client.callTool({
  name: 'get_node',
  arguments: { urn: invoice.urn, sensitive_data_confirmed: true },
});
assert.equal(JSON.parse(text(amounts)).node.subtitle, 'EUR 1200');
assert.equal(answers.length, 0);
assert.equal(questions.length, 4);

// The other tools answer too; money stays hidden without the confirmation.
const walk = await client.callTool({ name: 'traverse', arguments: { from: meeting.urn } });
assert.deepEqual(JSON.parse(text(walk)), { from: meeting.urn, nodes: [] });
const projects = JSON.parse(text(await client.callTool({ name: 'list_projects', arguments: {} })));
assert.equal(projects.length, 1);
assert.equal(projects[0].name, 'Website');
assert.equal(projects[0].hourlyRate, undefined);
assert.deepEqual(JSON.parse(text(await client.callTool({ name: 'list_actions', arguments: { app: 'wesk' } }))), []);
const invoked = await client.callTool({ name: 'invoke_action', arguments: { action_id: 'wesk.nothing' } });
assert.equal(invoked.isError, true);
assert.equal(text(invoked), 'unknown action: wesk.nothing (not in registry)');
// A meeting that is not there is an error, and nobody is asked about it.
const missing = await client.callTool({
  name: 'get_meeting_transcript',
  arguments: { uuid: 'no-such-meeting', sensitive_data_confirmed: true },
});
assert.equal(missing.isError, true);
assert.equal(text(missing), 'no meeting with uuid no-such-meeting');
// A wrong type is told as one.
const typed = await client.callTool({ name: 'search', arguments: { query: 42 } });
assert.equal(typed.isError, true);
assert.equal(text(typed), "'query' must be a string, not a number.");
const meetings = JSON.parse(text(await client.callTool({ name: 'list_nodes', arguments: { node_type: 'meeting' } })));
assert.deepEqual(meetings.map((node) => node.urn), [meeting.urn]);
const summary = await client.callTool({ name: 'get_engagement_summary', arguments: {} });
assert.equal(summary.isError, true);
assert.ok(text(summary).startsWith('Sensitive billing amounts'), text(summary));
const setup = await client.callTool({ name: 'setup_tracking', arguments: {} });
assert.equal(setup.content[0].type, 'text');
assert.equal(questions.length, 4);

// Unknown tools are results, protocol faults are errors.
const unknown = await client.callTool({ name: 'Search', arguments: {} });
assert.equal(unknown.isError, true);
assert.equal(text(unknown), 'Unknown tool: Search');
await assert.rejects(client.request({ method: 'tools/nope', params: {} }, EmptyResultSchema), /Method not found/);

// Every prompt, every view, and a tracking setup the user allowed.
const { prompts } = await client.listPrompts();
assert.deepEqual(prompts.map((prompt) => prompt.name), ['week_review', 'prepare_invoice', 'meeting_follow_up']);
for (const [name, args] of [['week_review', {}], ['prepare_invoice', { client: 'Acme' }], ['meeting_follow_up', {}]]) {
  const prompt = await client.getPrompt({ name, arguments: args });
  assert.equal(prompt.messages.length, 1);
  assert.equal(prompt.messages[0].role, 'user');
  assert.ok(prompt.messages[0].content.text.endsWith('instead of guessing.'), name);
}
await assert.rejects(client.getPrompt({ name: 'prepare_invoice' }), /missing required argument: client/);
assert.deepEqual((await client.listResources()).resources, []);
for (const uri of ['ui://brund/time-entries.html', 'ui://brund/meeting-recap.html', 'ui://brund/search-results.html']) {
  const { contents } = await client.readResource({ uri });
  assert.equal(contents[0].mimeType, 'text/html;profile=mcp-app');
  assert.ok(contents[0].text.startsWith('<!doctype html>\n'), uri);
}
answers.push({ action: 'accept', content: { allow: true } });
const tracked = await client.callTool({ name: 'setup_tracking', arguments: { project: 'Site', directory: project } });
assert.equal(tracked.isError, false, text(tracked));
assert.equal(fs.readFileSync(path.join(project, '.wesk'), 'utf8'), 'Site\n');
assert.ok(fs.existsSync(path.join(home, '.wesk', 'wesk-agent-hook.sh')));
assert.equal(answers.length, 0);

await client.close();
assert.equal(child.exitCode, 0, `brund-mcp ended with ${child.exitCode} ${child.signalCode}`);
assert.equal(serverErrors, '');
console.log('brund-mcp answered the MCP client as expected');
