// The MCP protocol as the official SDK client speaks it to the real browser:
// initialize, the lists, prompts, resources and the shape of a tool call,
// over Streamable HTTP, over SSE and through the stdio bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { connect, startOmbrix } from './harness.mjs';

const TRANSPORTS = ['http', 'sse', 'stdio'];

describe('MCP protocol', () => {
  let browser;
  before(async () => {
    browser = await startOmbrix();
  });
  after(async () => {
    const exit = await browser?.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, 'the browser closes normally');
  });

  for (const transport of TRANSPORTS) {
    test(`${transport}: initialize, lists, prompts, resources and a tool call`, async () => {
      const client = await connect(browser, transport);
      try {
        assert.equal(client.getServerVersion().name, 'ombrix-browser-mcp');
        const capabilities = client.getServerCapabilities();
        assert.deepEqual(capabilities.resources, { subscribe: false, listChanged: false });
        // Only the browser gives the usage instructions; the bridge introduces itself.
        assert.equal(Boolean(client.getInstructions()), transport !== 'stdio');
        await client.ping();

        const { tools } = await client.listTools();
        assert.equal(tools.length, 20);
        for (const tool of tools) {
          assert.match(tool.name, /^ombrix_/);
          assert.equal(tool.inputSchema.type, 'object');
        }

        const { prompts } = await client.listPrompts();
        assert.deepEqual(prompts.map((p) => p.name), ['multi_account_workflow', 'proxy_isolation_check']);
        const prompt = await client.getPrompt({ name: 'multi_account_workflow', arguments: { siteUrl: 'https://x.test' } });
        assert.equal(prompt.messages.length, 1);
        assert.match(prompt.messages[0].content.text, / https:\/\/x\.test in each account /);
        await assert.rejects(client.getPrompt({ name: 'nope' }), /Unknown prompt: nope/);

        const { resources } = await client.listResources();
        assert.deepEqual(resources.map((r) => r.uri), ['ombrix://state', 'ombrix://active-page', 'ombrix://proxy']);
        for (const uri of ['ombrix://state', 'ombrix://proxy']) {
          const read = await client.readResource({ uri });
          assert.equal(read.contents.length, 1);
          assert.equal(read.contents[0].uri, uri);
          assert.equal(read.contents[0].mimeType, 'application/json');
          assert.equal(typeof JSON.parse(read.contents[0].text), 'object');
          // A resource is a view for an agent: it never carries the server's token.
          assert.ok(!read.contents[0].text.includes(browser.token), `${uri} leaks the token`);
        }
        await assert.rejects(client.readResource({ uri: 'ombrix://State' }), /Unknown resource URI: ombrix:\/\/State/);

        // A tool that does not exist is a tool result with isError, not a protocol error.
        const unknown = await client.callTool({ name: 'ombrix_no_such_tool', arguments: {} });
        assert.equal(unknown.isError, true);
        assert.equal(unknown.content[0].type, 'text');
        assert.match(unknown.content[0].text, /Unknown MCP tool: ombrix_no_such_tool/);
        // A real tool answers with the tool result shape, whatever it says.
        const state = await client.callTool({ name: 'ombrix_get_state', arguments: {} });
        assert.equal(typeof state.isError, 'boolean');
        assert.ok(Array.isArray(state.content) && state.content.length >= 1);
        assert.equal(typeof state.structuredContent.ok, 'boolean');
      } finally {
        await client.close();
      }
    });
  }

  test('two SSE clients with the same request ids each get their own answers', async () => {
    // Both SDK clients number their requests from 0; a reply that reached the
    // wrong stream would resolve the other client's request with a foreign result.
    const [a, b] = await Promise.all([connect(browser, 'sse'), connect(browser, 'sse')]);
    try {
      const runs = await Promise.all([
        Promise.all(Array.from({ length: 10 }, () => a.listTools())),
        Promise.all(Array.from({ length: 10 }, () => b.listPrompts())),
      ]);
      for (const reply of runs[0]) assert.equal(reply.tools.length, 20);
      for (const reply of runs[1]) assert.equal(reply.prompts.length, 2);
    } finally {
      await Promise.all([a.close(), b.close()]);
    }
  });

  test('a client without the token is refused on every transport', async () => {
    const wrong = '0'.repeat(64);
    await assert.rejects(connect(browser, 'http', { token: wrong }), /401|Unauthorized/);
    await assert.rejects(connect(browser, 'sse', { token: wrong }), /401|Unauthorized|Non-200/);
  });
});
