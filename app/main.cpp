/*
 * Starts norv with default options: the built-in pages and command dispatcher.
 */
#include "norv-program/norv_program.h"

int main(int argc, char** argv) {
    return norv::run_norv(argc, argv);
}
