/*
 * Leaves everything to mcp_main, whose result is the exit status.
 */
#include "brund-mcp/program.h"

int main(int argc, char** argv) {
    return brund::mcp::mcp_main(argc, argv);
}
