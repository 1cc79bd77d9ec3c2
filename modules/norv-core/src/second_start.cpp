#include "norv-core/second_start.h"

#include <algorithm>

namespace norv {

DatabaseDialogFlag& database_dialog_shown() {
    static DatabaseDialogFlag flag;
    return flag;
}

void on_second_instance(const SecondStartShell& shell, std::vector<std::string> args, std::string cwd,
                        const DatabaseDialogFlag& dialog) {
    if (shell.deep_links) shell.deep_links(args);
    if (dialog.is_set()) return;
    if (shell.handle_cli_args) shell.handle_cli_args(args, cwd);
    const bool opens_own_window = std::ranges::any_of(args, [](const std::string& arg) {
        return std::ranges::find(window_arguments, std::string_view(arg)) != window_arguments.end();
    });
    if (opens_own_window) return;
    if (shell.show_main_window) shell.show_main_window();
}

}  // namespace norv
