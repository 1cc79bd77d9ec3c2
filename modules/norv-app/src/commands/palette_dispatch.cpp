#include "palette_dispatch.h"

namespace norv {

brund::mcp::PaletteDispatch palette_action_dispatch(const brund::Env&) {
    return [](const std::filesystem::path&, brund::SuiteApp, std::string_view,
              std::string_view) -> std::expected<brund::mcp::DispatchOutcome, brund::graph::GraphError> {
        return std::unexpected(
            brund::graph::GraphError::store_unavailable("the suite's action dispatch is not available"));
    };
}

}  // namespace norv
