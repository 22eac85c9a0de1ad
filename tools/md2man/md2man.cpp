// md2man: turns the command's Markdown manual (docs/rurida.md) into a man
// page, so that the two never say different things.
//
//   md2man INPUT.md OUTPUT.1 VERSION
//
// It reads the subset of Markdown the manual is written in: "# name(N): what
// it does" as the title, "##" sections and "###" subsections, paragraphs,
// code blocks indented by four spaces or fenced by ```, definition lists
// ("term" then ": text", later paragraphs of the item indented by two
// spaces), "- " bullets and "1. " numbered items, pipe tables, and `code`,
// **bold** and *emphasis* inline. Tables go to tbl, hence the page's first
// line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

std::size_t indent_of(const std::string& line) {
    const std::size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Characters that roff would read as its own: the escape character, and a
// dot or quote that begins a line (a request). Hyphens of options become
// minus signs, so that what a reader copies from the page is what the
// command takes.
std::string escape_literal(const std::string& s, bool option_hyphens) {
    std::string out;
    for (char c : s) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && option_hyphens) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

bool starts_option(const std::string& s, std::size_t i) {
    if (s[i] != '-' || i + 1 >= s.size()) return false;
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '-')) return false;
    const unsigned char next = static_cast<unsigned char>(s[i + 1]);
    return std::isalpha(next) || next == '-';
}

// Inline Markdown of one line of running text.
std::string inline_text(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    bool in_bold = false;
    bool in_emphasis = false;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '`') {
            const std::size_t end = s.find('`', i + 1);
            if (end != std::string::npos) {
                // \% keeps each word of the span from being hyphenated.
                std::string code = "\\%";
                for (char k : escape_literal(s.substr(i + 1, end - i - 1), true)) {
                    code += k;
                    if (k == ' ' || k == '\n') code += "\\%";
                }
                out += "\\fB" + code + "\\fR";
                i = end + 1;
                continue;
            }
        }
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '*') {
            out += in_bold ? "\\fR" : "\\fB";
            in_bold = !in_bold;
            i += 2;
            continue;
        }
        if (c == '*' && (in_emphasis || (i + 1 < s.size() && s[i + 1] != ' '))) {
            out += in_emphasis ? "\\fR" : "\\fI";
            in_emphasis = !in_emphasis;
            ++i;
            continue;
        }
        if (c == '[') {
            // [text](target): the text alone.
            const std::size_t close = s.find("](", i);
            const std::size_t end = close == std::string::npos ? close : s.find(')', close);
            if (end != std::string::npos) {
                out += inline_text(s.substr(i + 1, close - i - 1));
                i = end + 1;
                continue;
            }
        }
        if (c == '\\' && i + 1 < s.size() && std::ispunct(static_cast<unsigned char>(s[i + 1]))) {
            out += escape_literal(std::string(1, s[i + 1]), false);
            i += 2;
            continue;
        }
        if (starts_option(s, i)) {
            out += "\\%";
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) {
                out += s[i] == '-' ? "\\-" : std::string(1, s[i]);
                ++i;
            }
            continue;
        }
        out += escape_literal(std::string(1, c), false);
        ++i;
    }
    if (in_bold || in_emphasis) out += "\\fR";
    return out;
}

// A line of output text that must not be taken for a request.
std::string text_line(const std::string& roff) {
    if (!roff.empty() && (roff[0] == '.' || roff[0] == '\'')) return "\\&" + roff;
    return roff;
}

// Lines of running text, converted together: a code span may go on over a
// line break.
std::string text_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += trim(line);
    }
    const std::string roff = inline_text(joined);
    std::string out;
    std::size_t start = 0;
    while (start <= roff.size()) {
        std::size_t end = roff.find('\n', start);
        if (end == std::string::npos) end = roff.size();
        out += text_line(roff.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

std::vector<std::string> table_cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string t = trim(row);
    if (!t.empty() && t.front() == '|') t.erase(0, 1);
    if (!t.empty() && t.back() == '|') t.pop_back();
    std::string cell;
    bool in_code = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '`') in_code = !in_code;
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (t[i] == '|' && !in_code) {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += t[i];
        }
    }
    cells.push_back(trim(cell));
    return cells;
}

bool is_table_rule(const std::string& line) {
    const std::string t = trim(line);
    return !t.empty() && t[0] == '|' && t.find_first_not_of("|-: ") == std::string::npos;
}

class Converter {
public:
    Converter(std::vector<std::string> lines, std::string version)
        : lines_(std::move(lines)), version_(std::move(version)) {}

    [[nodiscard]] bool run(std::ostream& out, std::string& error) {
        std::size_t i = 0;
        while (i < lines_.size() && blank(lines_[i])) ++i;
        if (i == lines_.size() || lines_[i].rfind("# ", 0) != 0) {
            error = "the first line is not a \"# name(section): description\" title";
            return false;
        }
        const std::string title = lines_[i].substr(2);
        const std::size_t paren = title.find('(');
        const std::size_t colon = title.find("): ");
        if (paren == std::string::npos || colon == std::string::npos || colon < paren) {
            error = "the title is not \"name(section): description\"";
            return false;
        }
        const std::string name = title.substr(0, paren);
        const std::string section = title.substr(paren + 1, colon - paren - 1);
        out << "'\\\" t\n"
            << ".\\\" Made by md2man from the Markdown manual: edit that, not this.\n"
            << ".TH " << upper(name) << " " << section << " \"\" \"" << name << " " << version_
            << "\" \"User Commands\"\n"
            << ".SH NAME\n"
            << name << " \\- " << inline_text(title.substr(colon + 3)) << "\n";
        ++i;
        while (i < lines_.size()) i = block(out, i);
        return true;
    }

private:
    // One block starting at line i (blank lines are skipped); returns the
    // line after it.
    std::size_t block(std::ostream& out, std::size_t i) {
        const std::string& line = lines_[i];
        if (blank(line)) return i + 1;
        if (line.rfind("## ", 0) == 0) {
            out << ".SH " << upper(inline_text(trim(line.substr(3)))) << "\n";
            return i + 1;
        }
        if (line.rfind("### ", 0) == 0) {
            out << ".SS " << inline_text(trim(line.substr(4))) << "\n";
            return i + 1;
        }
        if (line.rfind("```", 0) == 0) return fenced(out, i);
        if (indent_of(line) >= 4) return code(out, i, 4);
        if (trim(line).front() == '|' && i + 1 < lines_.size() && is_table_rule(lines_[i + 1])) {
            return table(out, i);
        }
        if (line.rfind("- ", 0) == 0) return item(out, i, "\\(bu", 2);
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits > 0 && digits != std::string::npos && line.compare(digits, 2, ". ") == 0) {
            return item(out, i, line.substr(0, digits + 1), digits + 2);
        }
        if (i + 1 < lines_.size() && lines_[i + 1].rfind(": ", 0) == 0) return definition(out, i);
        out << ".PP\n";
        return paragraph(out, i);
    }

    // Lines of running text up to a blank line or another block.
    std::size_t paragraph(std::ostream& out, std::size_t i) {
        std::vector<std::string> text;
        while (i < lines_.size() && !blank(lines_[i])) {
            const std::string& line = lines_[i];
            if (!text.empty() && (line.rfind("## ", 0) == 0 || line.rfind("```", 0) == 0)) break;
            text.push_back(line);
            ++i;
        }
        out << text_lines(text);
        return i;
    }

    // The first paragraph of a list item: `first`, then the lines indented
    // under it.
    std::size_t item_text(std::ostream& out, const std::string& first, std::size_t i, std::size_t indent) {
        std::vector<std::string> text{first};
        while (i < lines_.size() && !blank(lines_[i]) && indent_of(lines_[i]) >= indent) {
            text.push_back(lines_[i]);
            ++i;
        }
        out << text_lines(text);
        return item_rest(out, i, indent);
    }

    std::size_t code(std::ostream& out, std::size_t i, std::size_t strip) {
        out << ".PP\n.RS 4\n.nf\n";
        std::size_t end = i;
        // A code block runs on across blank lines while the indented lines go on.
        for (std::size_t j = i; j < lines_.size(); ++j) {
            if (blank(lines_[j])) continue;
            if (indent_of(lines_[j]) < strip) break;
            end = j + 1;
        }
        for (std::size_t j = i; j < end; ++j) {
            const std::string& line = lines_[j];
            out << text_line(escape_literal(blank(line) ? "" : line.substr(strip), false)) << "\n";
        }
        out << ".fi\n.RE\n";
        return end;
    }

    std::size_t fenced(std::ostream& out, std::size_t i) {
        out << ".PP\n.RS 4\n.nf\n";
        ++i;
        while (i < lines_.size() && lines_[i].rfind("```", 0) != 0) {
            out << text_line(escape_literal(lines_[i], false)) << "\n";
            ++i;
        }
        out << ".fi\n.RE\n";
        return i < lines_.size() ? i + 1 : i;
    }

    // The paragraphs of a list item after its first: blank-separated, indented.
    std::size_t item_rest(std::ostream& out, std::size_t i, std::size_t indent) {
        while (i < lines_.size()) {
            std::size_t j = i;
            while (j < lines_.size() && blank(lines_[j])) ++j;
            if (j == i || j == lines_.size() || indent_of(lines_[j]) < indent) return i;
            if (indent_of(lines_[j]) >= indent + 4) {
                out << ".RS\n";
                i = code(out, j, indent + 4);
                out << ".RE\n";
            } else {
                out << ".IP\n";
                i = paragraph(out, j);
            }
        }
        return i;
    }

    std::size_t definition(std::ostream& out, std::size_t i) {
        out << ".TP\n" << text_lines({lines_[i]});
        return item_text(out, lines_[i + 1].substr(2), i + 2, 2);
    }

    std::size_t item(std::ostream& out, std::size_t i, const std::string& mark, std::size_t indent) {
        out << ".IP " << mark << " " << std::max<std::size_t>(indent, 4) << "\n";
        return item_text(out, lines_[i].substr(indent), i + 1, indent);
    }

    // A pipe table: a header row, a rule, rows. Every cell is a text block,
    // so long cells fill and wrap within their column.
    std::size_t table(std::ostream& out, std::size_t i) {
        const std::vector<std::string> header = table_cells(lines_[i]);
        std::vector<std::vector<std::string>> rows;
        std::size_t j = i + 2;
        while (j < lines_.size() && !blank(lines_[j]) && trim(lines_[j]).front() == '|') {
            rows.push_back(table_cells(lines_[j]));
            ++j;
        }
        // Columns of short cells keep their width; the others share the rest
        // of the line and wrap.
        std::vector<bool> wide(header.size(), false);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size() && c < wide.size(); ++c) {
                if (row[c].size() > 24) wide[c] = true;
            }
        }
        out << ".PP\n.na\n.TS\nallbox;\n";
        for (std::size_t c = 0; c < header.size(); ++c) out << (c ? " " : "") << "lb";
        out << "\n";
        for (std::size_t c = 0; c < header.size(); ++c) out << (c ? " " : "") << (wide[c] ? "lx" : "l");
        out << ".\n";
        const auto row_out = [&](const std::vector<std::string>& cells) {
            for (std::size_t c = 0; c < header.size(); ++c) {
                const std::string cell = inline_text(c < cells.size() ? cells[c] : "");
                out << (c ? "\t" : "");
                if (wide[c]) {
                    out << "T{\n" << text_line(cell) << "\nT}";
                } else {
                    out << text_line(cell);
                }
            }
            out << "\n";
        };
        row_out(header);
        for (const auto& row : rows) row_out(row);
        out << ".TE\n.ad\n.sp\n";
        return j;
    }

    std::vector<std::string> lines_;
    std::string version_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: md2man INPUT.md OUTPUT.1 VERSION\n");
        return 64;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "md2man: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::ostringstream page;
    std::string error;
    if (!Converter(std::move(lines), argv[3]).run(page, error)) {
        std::fprintf(stderr, "md2man: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Written whole or not at all, so that a failed run leaves no half page
    // for the build to take as up to date.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << page.str();
        if (!out.flush()) {
            std::fprintf(stderr, "md2man: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "md2man: cannot rename %s to %s\n", temporary.c_str(), argv[2]);
        return 1;
    }
    return 0;
}
