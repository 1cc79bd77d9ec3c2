// The texts a summary backend sends to its model: the system prompt in its
// three shapes, the template's section list, the output-language line and
// the transcript with speaker names.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norv-core/records.h"
#include "norv-core/templates.h"

namespace norv::ai {

using SpeakerNames = std::map<std::string, std::string, std::less<>>;

// The English name of an ISO 639-1 code (the first two characters, any
// case, so "de-AT" is German); any other value unchanged.
std::string language_name(std::string_view code);

// The last line of every summary and question prompt: the language of the
// transcript for an absent, empty or "auto" language, else the named one.
std::string summary_language_line(const std::optional<std::string>& output_language);

// "- \"title\": instruction" per section, one per line.
std::string template_section_list(const Template& summary_template);

// Asks for Markdown inside a JSON object.
std::string build_summary_prompt(const Template& summary_template,
                                 const std::optional<std::string>& output_language);
// Asks for a JSON object with one entry of paragraphs and bullets per section.
std::string sectioned_summary_prompt(const Template& summary_template,
                                     const std::optional<std::string>& output_language);
// For a model that answers through the summary tool; the sections go in the
// last user message.
std::string tool_summary_prompt(const std::optional<std::string>& output_language);

// "Name: text" per segment, names from the map where it has the label, else
// the label's default display name; led by the line that names the
// recording user when there is one.
std::string transcript_prompt_text(std::span<const TranscriptSegment> segments, const SpeakerNames& names,
                                   const std::optional<std::string>& user_name);

}  // namespace norv::ai
