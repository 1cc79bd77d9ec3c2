#include <cstring>

#include <fmt/format.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--build-info") == 0) {
        fmt::print("norv {} ({})\n", NORV_VERSION, NORV_BUILD_TYPE);
        return 0;
    }
    return 0;
}
