// tools/cards/svg_check.h: the steps an inline SVG picture of a note card passes before it is
// drawn: reading the `data:image/svg+xml` URI, the textual check of the SVG (no scripts, no event
// handlers, no embedded documents, no outside references, no side over 2400) and the chart
// drawer's vocabulary. Pure, any thread; every input is bounded before any work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::tools {

// A failed step: a plain text, or a token shown as "`{token}` is not allowed".
struct SvgProblem {
    enum class Form : uint8_t { Plain, Token };
    Form form = Form::Plain;
    std::string text;
    bool operator==(const SvgProblem&) const = default;
};
std::string svg_problem_text(const SvgProblem& problem);

// The SVG text of an image target, or the problem.
std::variant<std::string, SvgProblem> read_svg_data_uri(std::string_view target);
// Nothing when the picture is accepted, else the first problem found.
std::optional<SvgProblem> check_inline_svg(std::string_view svg);
// Nothing when an SVG is written only in the chart drawer's own vocabulary: the elements svg, g,
// rect, text, line and circle with the attributes the drawer writes, quoted values, no comments,
// processing instructions, declarations or character data sections. Else the first element,
// attribute or markup outside it. A model's picture passes this besides the textual check, so that
// nothing the drawer never writes reaches the host terminal.
std::optional<SvgProblem> check_svg_vocabulary(std::string_view svg);
// The steps a note card's image target passes before the card draws it, in this order: the
// reader, the textual check, the vocabulary. Nothing when the picture is drawn. The note tool's
// problem list and the card renderer both ask this, so the model is told of every picture the
// card leaves out.
std::optional<SvgProblem> card_image_problem(std::string_view target);

std::optional<std::string> percent_decode(std::string_view text);
// Both alphabets, trailing "=" dropped, left-over bits dropped unchecked.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace quarnel::tools
