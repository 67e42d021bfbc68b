// The "mcp" mode of the executable: a stdio MCP server for agents that start
// their servers as child processes. It fixes the folders like the browser
// does, then reads one JSON-RPC message per line from standard input and
// answers each request on standard output, until standard input ends. The
// engine is never started in this mode.
//
// For now it answers "ping" itself and every other request with the error
// that the browser's MCP server cannot be reached; forwarding to the running
// browser joins it with the MCP server. Main thread.
#pragma once

namespace quorl {

// The process exit code: 0 when standard input ends or fails.
int RunMcpStdioBridge();

}  // namespace quorl
