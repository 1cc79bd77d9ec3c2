#include "norv-core/quick_note.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(QuickNoteTaskText, RecognisesTaskWords) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> task;
    } cases[] = {
        {"todo: buy milk.", "Buy milk"},
        {"  Aufgabe – Bericht schicken", "Bericht schicken"},
        {"TASK - call Anna...", "Call Anna"},
        {"To-do, send the deck", "Send the deck"},
        {"\u3000\ttodo buy   fresh\u00a0milk", "Buy fresh milk"},
        {"task\u2003call Bob", "Call Bob"},
        {"task.call Bob", "Call Bob"},
        {"todo::check", ":check"},                             // only one leading mark goes
        {"todo: call iPhone support", "Call iPhone support"},  // the rest keeps its case
        {"todo: ßtraße", "SStraße"},
        {"todo: call Anna. .", "Call Anna."},
        {"todo", std::nullopt},
        {"Task:", std::nullopt},
        {"todo ...", std::nullopt},
        {"todo . . .", std::nullopt},
        {"tasks for today", std::nullopt},
        {"todos: x", std::nullopt},
        {"task; call Bob", std::nullopt},
        {"to do: call Bob", std::nullopt},
        {"my todo: call Bob", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto task = norv::quick_note_task_text(c.text);
        if (c.task) {
            EXPECT_EQ(task, std::optional<std::string>(std::string(*c.task))) << c.text;
        } else {
            EXPECT_EQ(task, std::nullopt) << c.text;
        }
    }
}

TEST(QuickNoteTaskText, LoweringThatShiftsBytesDoesNotMisreadTheText) {
    // The Kelvin sign lowers to "k": "task" then ends inside its three bytes.
    EXPECT_EQ(norv::quick_note_task_text("TAS\u212A: call Bob"), std::nullopt);
    EXPECT_EQ(norv::quick_note_task_text("TAS\u212A"), std::nullopt);
}

TEST(QuickNoteTitle, CollapsesAndCutsAtWords) {
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view title;
    } cases[] = {
        {"Remember to send the quarterly report to the finance team by Friday", 48,
         "Remember to send the quarterly report to the…"},
        {"   \n ", 48, "Quick note"},
        {"", 48, "Quick note"},
        {"  short   note ", 48, "short note"},
        {"exactly ten", 11, "exactly ten"},
        {"one two three", 7, "one…"},      // the cut looks only inside the prefix
        {"one two three", 8, "one two…"},  // prefix "one two " ends with the space
        {"Zoë Zoë Zoë", 5, "Zoë…"},        // characters, not bytes
        {"€€€€", 2, "€€…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(norv::quick_note_title(c.text, c.max, "Quick note"), c.title) << c.text << " " << c.max;
    }
    // A first word longer than the limit is cut inside the word.
    EXPECT_EQ(norv::quick_note_title(std::string(60, 'a'), 48, "Note"), std::string(48, 'a') + "…");
}

}  // namespace
