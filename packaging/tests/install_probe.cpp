// Run from inside an installed folder: prints where norv's code finds the
// programs it starts (the AI runtime, its engine, the model-load check) when
// it runs from this folder, one "name=path" line each, and exits 1 when one
// cannot be located at all.
#include <cstdio>
#include <filesystem>

#include "brund-ai/local_catalog.h"
#include "brund-support/env.h"
#include "norv-asr/model_check.h"

int main() {
    const auto env = brund::Env::from_process();
    const auto location = brund::ai::locate_runtime_program(env, "norv");
    if (!location) {
        std::fprintf(stderr, "no AI runtime location: %s\n", location.error().message().c_str());
        return 1;
    }
    std::printf("runtime=%s\nengine=%s\nmodel-check=%s\n", location->runtime_program.c_str(),
                location->engine_program.c_str(), norv::model_check_program().c_str());
    return 0;
}
