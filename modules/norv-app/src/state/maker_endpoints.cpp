/*
 * Fills the default endpoints from two macros and leaves the third field empty.
 */
#include "norv-app/state/maker_endpoints.h"

namespace norv {

MakerEndpoints default_maker_endpoints() {
    return {NORV_FEEDBACK_ENDPOINT, NORV_WHATS_NEW_ENDPOINT, {}};
}

}  // namespace norv
