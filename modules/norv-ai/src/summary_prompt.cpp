/*
 * Assembles the system prompts for meeting summaries and the plain-text transcript that is sent
 * along with them. The three prompt builders open with the same role text and close through
 * append_rules; they differ in how they name the template's sections and the shape of the answer.
 * Fixed wording lives in the constants, so a prompt varies only with the template, the output
 * language and whether the reply format is spelled out. The output language comes in as a code and
 * is turned into an English name through a sorted table. No state is kept between calls, so they
 * may run in any order.
 */
#include "norv-ai/summary_prompt.h"

#include <algorithm>
#include <array>
#include <utility>

#include "brund-support/text.h"
#include "norv-core/time_text.h"

namespace norv::ai {

namespace {

// transcript_prompt_text uses the same "Me" label when it introduces the recording user, so the
// two texts have to change together.
constexpr std::string_view role_text =
    "You are a precise meeting note-taker. You receive a transcript with speaker labels (\"Me\" = the user's "
    "microphone, \"Others\" = the other participants).";

constexpr std::string_view coverage_text =
    "Coverage: identify every materially distinct topic discussed, then preserve each one in the appropriate "
    "section with concrete facts, outcomes, open questions, and next steps. Do not collapse unrelated "
    "discussions into generic themes or cap the number of topics. Long transcripts require proportionally "
    "more "
    "specific bullets and detail than short transcripts.";

// The "transcript header" mentioned here is the opening line transcript_prompt_text writes when it
// is given a user name. The words "task" and "decision" are the same kinds that reply_format_text
// lists.
constexpr std::string_view action_item_text =
    "Also extract action items: tasks (\"task\") and decisions made (\"decision\"). Only include a task when "
    "someone EXPLICITLY committed to it or was explicitly asked and agreed (e.g. \"I'll draft the offer\", "
    "\"Can "
    "you send the file?\" \u2014 \"Sure\"). Vague ideas, options, or \"we should someday\" statements are "
    "NOT "
    "tasks \u2014 when in doubt, leave it out. Assign each task to the responsible person (\"assignee\"), "
    "derived "
    "from the speaker labels and the conversation; if the transcript header names the recording user, "
    "attribute "
    "their own commitments to that name. Leave \"assignee\" null when the assignment is not clearly "
    "recognizable.";

constexpr std::string_view grounding_text =
    "Grounding: Extract ONLY tasks and decisions that are explicitly stated in the transcript. Do not infer, "
    "invent, or add items that are not clearly present, and do not fabricate assignees.";

// Starts with a space because grounding() joins it straight onto the last sentence of
// grounding_text; transcript_only_text does the same.
constexpr std::string_view source_quote_rule =
    " For each action item, include \"source_quote\": a short VERBATIM quote from the transcript that backs "
    "it "
    "(set it to null only when truly unattributable). If nothing qualifies, return an empty \"action_items\" "
    "list.";

constexpr std::string_view transcript_only_text = " Base the summary solely on the transcript.";

// The field names must agree with those quoted in action_item_text and source_quote_rule, or the
// prompt would ask for two different shapes. The leading blank line is part of the text, since
// grounding() adds no separator.
constexpr std::string_view reply_format_text =
    "\n\nRespond ONLY with a single JSON object, without surrounding text and without Markdown code fences, "
    "exactly matching this schema:\n"
    "{\n"
    "  \"summary_markdown\": \"string (the Markdown summary)\",\n"
    "  \"action_items\": [\n"
    "    { \"kind\": \"task\" | \"decision\", \"text\": \"string\", \"assignee\": \"string or null\", "
    "\"source_quote\": \"string or null\" }\n"
    "  ]\n"
    "}";

constexpr std::string_view markdown_sections_intro =
    "Produce a structured summary in Markdown with EXACTLY these sections (## heading per section), in this "
    "order:";

// Order matters here: sections_shape_text asks for no title inside an entry, so only its position
// ties it to a template section.
constexpr std::string_view json_sections_intro =
    "Return a JSON object with sections and action_items. The sections array must contain EXACTLY one entry "
    "for "
    "each section below, in this order:";

constexpr std::string_view sections_shape_text =
    "Each section contains paragraphs and bullets, both arrays of plain text strings. Use paragraphs for "
    "prose "
    "and bullets for individual points. Do not include headings, Markdown formatting, HTML, or code fences; "
    "the "
    "application renders them. Empty sections use empty arrays.";

// The prompt using this text contains no section titles. Whoever sends it must put the list, in
// template order, into the last instruction message.
constexpr std::string_view tool_sections_text =
    "Produce a structured summary in Markdown with EXACTLY the sections listed in the final instruction "
    "message "
    "(## heading per section), in the given order.";

// Sorted by code, for a binary search.
constexpr std::pair<std::string_view, std::string_view> language_names[] = {
    {"aa", "Afar"},
    {"ab", "Abkhazian"},
    {"af", "Afrikaans"},
    {"ak", "Akan"},
    {"am", "Amharic"},
    {"an", "Aragonese"},
    {"ar", "Arabic"},
    {"as", "Assamese"},
    {"av", "Avaric"},
    {"ay", "Aymara"},
    {"az", "Azerbaijani"},
    {"ba", "Bashkir"},
    {"be", "Belarusian"},
    {"bg", "Bulgarian"},
    {"bi", "Bislama"},
    {"bm", "Bambara"},
    {"bn", "Bangla"},
    {"bo", "Tibetan"},
    {"br", "Breton"},
    {"bs", "Bosnian"},
    {"ca", "Catalan"},
    {"ce", "Chechen"},
    {"ch", "Chamorro"},
    {"co", "Corsican"},
    {"cr", "Cree"},
    {"cs", "Czech"},
    {"cu", "Church Slavic"},
    {"cv", "Chuvash"},
    {"cy", "Welsh"},
    {"da", "Danish"},
    {"de", "German"},
    {"dv", "Divehi"},
    {"dz", "Dzongkha"},
    {"ee", "Ewe"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Spanish"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"fa", "Persian"},
    {"ff", "Fula"},
    {"fi", "Finnish"},
    {"fj", "Fijian"},
    {"fo", "Faroese"},
    {"fr", "French"},
    {"fy", "Western Frisian"},
    {"ga", "Irish"},
    {"gd", "Scottish Gaelic"},
    {"gl", "Galician"},
    {"gn", "Guarani"},
    {"gu", "Gujarati"},
    {"gv", "Manx"},
    {"ha", "Hausa"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"ho", "Hiri Motu"},
    {"hr", "Croatian"},
    {"ht", "Haitian Creole"},
    {"hu", "Hungarian"},
    {"hy", "Armenian"},
    {"hz", "Herero"},
    {"ia", "Interlingua"},
    {"id", "Indonesian"},
    {"ie", "Interlingue"},
    {"ig", "Igbo"},
    {"ii", "Sichuan Yi"},
    {"ik", "Inupiaq"},
    {"io", "Ido"},
    {"is", "Icelandic"},
    {"it", "Italian"},
    {"iu", "Inuktitut"},
    {"ja", "Japanese"},
    {"jv", "Javanese"},
    {"ka", "Georgian"},
    {"kg", "Kongo"},
    {"ki", "Kikuyu"},
    {"kj", "Kuanyama"},
    {"kk", "Kazakh"},
    {"kl", "Kalaallisut"},
    {"km", "Khmer"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"kr", "Kanuri"},
    {"ks", "Kashmiri"},
    {"ku", "Kurdish"},
    {"kv", "Komi"},
    {"kw", "Cornish"},
    {"ky", "Kyrgyz"},
    {"la", "Latin"},
    {"lb", "Luxembourgish"},
    {"lg", "Ganda"},
    {"li", "Limburgish"},
    {"ln", "Lingala"},
    {"lo", "Lao"},
    {"lt", "Lithuanian"},
    {"lu", "Luba-Katanga"},
    {"lv", "Latvian"},
    {"mg", "Malagasy"},
    {"mh", "Marshallese"},
    {"mi", "Māori"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"na", "Nauru"},
    {"nb", "Norwegian Bokmål"},
    {"nd", "North Ndebele"},
    {"ne", "Nepali"},
    {"ng", "Ndonga"},
    {"nl", "Dutch"},
    {"nn", "Norwegian Nynorsk"},
    {"no", "Norwegian"},
    {"nr", "South Ndebele"},
    {"nv", "Navajo"},
    {"ny", "Nyanja"},
    {"oc", "Occitan"},
    {"oj", "Ojibwa"},
    {"om", "Oromo"},
    {"or", "Odia"},
    {"os", "Ossetic"},
    {"pa", "Punjabi"},
    {"pi", "Pali"},
    {"pl", "Polish"},
    {"ps", "Pashto"},
    {"pt", "Portuguese"},
    {"qu", "Quechua"},
    {"rm", "Romansh"},
    {"rn", "Rundi"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},
    {"sc", "Sardinian"},
    {"sd", "Sindhi"},
    {"se", "Northern Sami"},
    {"sg", "Sango"},
    {"sh", "Serbo-Croatian"},
    {"si", "Sinhala"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"sm", "Samoan"},
    {"sn", "Shona"},
    {"so", "Somali"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"ss", "Swati"},
    {"st", "Southern Sotho"},
    {"su", "Sundanese"},
    {"sv", "Swedish"},
    {"sw", "Swahili"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"ti", "Tigrinya"},
    {"tk", "Turkmen"},
    {"tl", "Tagalog"},
    {"tn", "Tswana"},
    {"to", "Tongan"},
    {"tr", "Turkish"},
    {"ts", "Tsonga"},
    {"tt", "Tatar"},
    {"tw", "Twi"},
    {"ty", "Tahitian"},
    {"ug", "Uyghur"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"ve", "Venda"},
    {"vi", "Vietnamese"},
    {"vo", "Volapük"},
    {"wa", "Walloon"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"za", "Zhuang"},
    {"zh", "Chinese"},
    {"zu", "Zulu"},
};

// Catches an entry lost or added by accident, but not one in the wrong place. A misplaced code
// would make the binary search in language_name miss entries, so keep the table sorted when
// editing it.
static_assert(std::size(language_names) == 183);

// The order is fixed: the reply format, when wanted, comes last so that the schema is not followed
// by more grounding rules.
std::string grounding(bool with_reply_format) {
    std::string text;
    text.append(grounding_text).append(source_quote_rule).append(transcript_only_text);
    if (with_reply_format) text.append(reply_format_text);
    return text;
}

// The blocks every shape shares after its section part.
void append_rules(std::string& out, bool with_reply_format,
                  const std::optional<std::string>& output_language) {
    // Each block brings its own leading blank line, so callers append their section part without a
    // trailing line break.
    out.append("\n\n").append(coverage_text);
    out.append("\n\n").append(action_item_text);
    out.append("\n\n").append(grounding(with_reply_format));
    // A single line break is enough here: the language line closes the prompt, right under the
    // grounding rules or under the closing brace of the reply format.
    out.append("\n").append(summary_language_line(output_language));
}

}  // namespace

// Only the first two characters, lower-cased, decide the name, so a region suffix is ignored:
// "pt-BR" becomes "pt" and gives "Portuguese".
std::string language_name(std::string_view code) {
    const std::string key = brund::to_lower(brund::truncate_chars(code, 2));
    // The size is in bytes and every table code is two ASCII letters, so an empty or one-letter
    // code skips the search and falls through to the fallback.
    if (key.size() == 2) {
        const auto* end = std::end(language_names);
        // lower_bound returns the first entry not below the key, which need not be a match: "xx"
        // lands on "yi", and "zz" lands on the end. Hence both checks before the name is used.
        const auto* found =
            std::lower_bound(std::begin(language_names), end, key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
        if (found != end && found->first == key) return std::string(found->second);
    }
    // An unknown code goes back as it was given, with its own case and suffix, and ends up in the
    // prompt in that form.
    return std::string(code);
}

// No value, an empty one and exactly "auto" in lower case all mean the transcript's own language.
// Otherwise "de" gives "Write the entire response in German."
std::string summary_language_line(const std::optional<std::string>& output_language) {
    if (!output_language || output_language->empty() || *output_language == "auto")
        return "Write in the language of the transcript.";
    return "Write the entire response in " + language_name(*output_language) + ".";
}

// Writes one line per section in template order: the title "Decisions" with the instruction "List
// them." becomes - "Decisions": List them. Both strings are copied unchanged, and a template
// without sections gives an empty text.
std::string template_section_list(const Template& summary_template) {
    std::string out;
    for (const TemplateSection& section : summary_template.sections) {
        // The break goes before every line but the first, so the list has no trailing line break
        // and the builders control the spacing after it. Testing for empty output works because
        // each entry writes at least its dash and quotes.
        if (!out.empty()) out.push_back('\n');
        out.append("- \"").append(section.title).append("\": ").append(section.instruction);
    }
    return out;
}

// This prompt stands on its own: it carries the section list, the rules and the JSON shape of the
// reply.
std::string build_summary_prompt(const Template& summary_template,
                                 const std::optional<std::string>& output_language) {
    std::string out(role_text);
    out.append("\n\n")
        .append(markdown_sections_intro)
        .append("\n")
        .append(template_section_list(summary_template));
    // The reply format is passed as true because nothing else in this prompt tells the model which
    // JSON fields to return.
    append_rules(out, true, output_language);
    return out;
}

// Asks for sections as arrays of plain strings instead of finished Markdown, leaving headings and
// formatting to the application.
std::string sectioned_summary_prompt(const Template& summary_template,
                                     const std::optional<std::string>& output_language) {
    std::string out(role_text);
    out.append("\n\n")
        .append(json_sections_intro)
        .append("\n")
        .append(template_section_list(summary_template));
    out.append("\n\n").append(sections_shape_text);
    // The reply format has to stay off: it demands a summary_markdown string, which would
    // contradict the sections array requested above.
    append_rules(out, false, output_language);
    return out;
}

// Takes no template, so the text depends on the output language alone and is identical for all
// templates.
std::string tool_summary_prompt(const std::optional<std::string>& output_language) {
    std::string out(role_text);
    out.append("\n\n").append(tool_sections_text);
    // No written-out JSON shape here either; the prompt describes the Markdown and the action
    // items, not the fields of the reply.
    append_rules(out, false, output_language);
    return out;
}

// Writes the segments in the order given, one "name: text" entry each. Without segments the result
// is just the user line, or empty when there is no user name either.
std::string transcript_prompt_text(std::span<const TranscriptSegment> segments, const SpeakerNames& names,
                                   const std::optional<std::string>& user_name) {
    std::string out;
    // The blank line at the end separates this header from the first speaker line. A missing or
    // empty name leaves the header out altogether.
    if (user_name && !user_name->empty())
        out.append("The recording user (speaker \"Me\") is ").append(*user_name).append(".\n\n");
    // A flag is needed rather than a test for empty output: with the header already written, that
    // test would add a stray line break before the first segment.
    bool first = true;
    for (const TranscriptSegment& segment : segments) {
        if (!first) out.push_back('\n');
        first = false;
        // A name supplied by the caller for this label wins; speaker_display_name is the fallback
        // for labels not in the map.
        const auto named = names.find(segment.speaker_label);
        if (named != names.end()) {
            out.append(named->second);
        } else {
            out.append(speaker_display_name(segment.speaker_label));
        }
        // The text is copied as it is, so when a segment contains line breaks only its first line
        // carries the speaker's name.
        out.append(": ").append(segment.text);
    }
    return out;
}

}  // namespace norv::ai
