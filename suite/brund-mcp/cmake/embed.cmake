# Writes OUTPUT, a C++ file defining brund::mcp::assets::SYMBOL as the bytes
# of INPUT, exactly (no terminator added, nothing trimmed).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "#include <string_view>\n"
  "namespace brund::mcp::assets {\n"
  "namespace {\n"
  "const char ${SYMBOL}_bytes[${size} + 1] = {\n${bytes}'\\0'};\n"
  "}\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(${SYMBOL}_bytes, ${size});\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
