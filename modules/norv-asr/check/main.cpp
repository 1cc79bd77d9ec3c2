/*
 * Hands the command line to model_check_main and returns its exit code.
 */
#include "norv-asr/model_check.h"

int main(int argc, char** argv) {
    return norv::model_check_main(argc, argv);
}
