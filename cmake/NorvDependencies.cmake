# Every outside library comes from a Debian package; find them once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(pugixml REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
# Single-precision FFTs for echo cancellation and noise suppression (and the
# floor their benchmark compares against).
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# Debian's spdlog is a compiled library with fmt outside it (SPDLOG_COMPILED_LIB,
# SPDLOG_FMT_EXTERNAL). A file that includes its headers without those
# definitions gets the header-only form instead: a second copy of the logger
# registry, so at -O1 and above a logger set in one part is not the one the
# other logs to. spdlog::spdlog is therefore the one spdlog target, and every
# target of ours gets it (norv_target_defaults), tests and program included.
find_package(spdlog REQUIRED)

# Only the tests need these: GoogleTest, and libplist as the property-list
# tests' writer of fixtures (norv reads property lists with its own code).
# Benchmarks find Google Benchmark in bench/.
if(NORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
endif()
