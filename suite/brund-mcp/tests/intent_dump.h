// Readable forms of intent lines and resolved intents, so a test compares a
// whole result at once.
#pragma once

#include <string>
#include <vector>

#include "brund-mcp/intent_facts.h"
#include "brund-mcp/intent_resolve.h"

namespace brund::mcp::test {

// "label=value" with "*" for an assumed line and "[opt|opt -> chosen (note)]"
// for a choice, e.g. "Tag=Fr., 05.06.2026" or "Projekt*=Site · Acme [...]".
inline std::string fact_line(const IntentFact& fact) {
    std::string out = fact.id + ":" + fact.label + (fact.assumed ? "*" : "") + "=" + fact.value;
    if (fact.choice) {
        out += " [";
        for (std::size_t i = 0; i < fact.choice->options.size(); ++i) {
            if (i > 0) out += " | ";
            out += fact.choice->options[i].value + "=" + fact.choice->options[i].label;
        }
        out += " -> " + fact.choice->value;
        if (fact.choice->note) out += " (" + *fact.choice->note + ")";
        out += "]";
    }
    return out;
}

inline std::vector<std::string> fact_lines(const std::vector<IntentFact>& facts) {
    std::vector<std::string> out;
    for (const auto& fact : facts) out.push_back(fact_line(fact));
    return out;
}

}  // namespace brund::mcp::test
