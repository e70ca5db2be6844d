// Builds the menu table of the main window (MainMenus.tsv) into C++ (MainFormMenus.cpp):
// checks every row, gives unnamed items their names, and fails the build on a bad table.
//   mw_menugen <table.tsv> <output.cpp>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One table row, its fields in column order: the brace initialisation in main fills them by
// position, so a new column must take the same place in both. Line is the row's line in the table,
// kept for messages of the later passes.
struct Row {
    std::string Menu, Name, Parent, Caption, Tag, Visible, Handler;
    int Line = 0;
};

// Starts with one empty field and adds one at each tab, so empty and trailing columns count:
// "a<tab><tab>b" gives "a", "" and "b".
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The casts to unsigned char are needed because the character functions are undefined for negative
// values, which the bytes of UTF-8 text can be where char is signed.
bool isIdentifier(const std::string& s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A minus sign is skipped only when something follows it, so "-5" passes while "-" and "" do not.
bool isInteger(const std::string& s)
{
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The form in which names are compared: "mnuOpen" and "MNUOPEN" count as the same name.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: mw_menugen <table.tsv> <output.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    bool header = true;
    int errors = 0;
    // Counts the error and returns, so that one run reports the faults of the whole table.
    auto fail = [&](int at, const std::string& what) {
        std::cerr << argv[1] << ":" << at << ": " << what << "\n";
        ++errors;
    };
    while (std::getline(in, line)) {
        ++number;
        // Without this, a table with CRLF line ends would carry the '\r' into Handler, the last
        // column, and its check would refuse it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (header) {  // the column names
            header = false;
            continue;
        }
        std::vector<std::string> f = splitTabs(line);
        // A refused row is not stored, so rows that name it as Parent are reported too.
        if (f.size() != 7) {
            fail(number, "7 columns expected, " + std::to_string(f.size()) + " found");
            continue;
        }
        rows.push_back(Row{f[0], f[1], f[2], f[3], f[4], f[5], f[6], number});
    }

    // Names: the given ones first, so that a generated name never takes one of them.
    std::set<std::string> taken;
    for (const Row& r : rows) {
        if (r.Name.empty()) continue;
        if (!isIdentifier(r.Name)) fail(r.Line, "not a component name: " + r.Name);
        if (!taken.insert(lower(r.Name)).second) fail(r.Line, "name used twice: " + r.Name);
    }
    std::map<std::string, int> lines;
    for (Row& r : rows) {
        if (!r.Name.empty()) continue;
        // Menu "File" with Tag "12" gives "FileItem12"; its separators give "FileLine", then
        // "FileLine_2", "FileLine_3".
        const std::string base = r.Menu + (r.Caption == "-" ? "Line" : "Item" + r.Tag);
        std::string name = base;
        for (int k = 2; taken.count(lower(name)); ++k) name = base + "_" + std::to_string(k);
        taken.insert(lower(name));
        r.Name = name;
    }

    // Menus, parents, numbers, handlers.
    std::map<std::string, std::string> menuOf;  // item name (lower) -> its menu
    // Each row enters menuOf only at the end of its turn, so a parent must stand above its
    // children and no item can be its own parent. Generated names can serve as parents as well.
    for (const Row& r : rows) {
        if (!isIdentifier(r.Menu)) fail(r.Line, "not a menu name: " + r.Menu);
        if (!r.Parent.empty()) {
            auto it = menuOf.find(lower(r.Parent));
            if (it == menuOf.end())
                fail(r.Line, "parent not defined above: " + r.Parent);
            else if (it->second != r.Menu)
                fail(r.Line, "parent in another menu: " + r.Parent);
        }
        if (!isInteger(r.Tag)) fail(r.Line, "Tag is not a number: " + r.Tag);
        if (r.Visible != "0" && r.Visible != "1") fail(r.Line, "Visible is 0 or 1: " + r.Visible);
        if (!r.Handler.empty() && !isIdentifier(r.Handler)) fail(r.Line, "not a handler name: " + r.Handler);
        if (r.Caption.empty()) fail(r.Line, "empty caption");
        menuOf[lower(r.Name)] = r.Menu;
    }
    if (rows.empty()) fail(number, "no rows");
    // Leaves before the output is touched: a bad table keeps the previous file.
    if (errors) return 1;

    std::ostringstream out;
    out << "// Made by mw_menugen from desk/menus/MainMenus.tsv: change the table, not this file.\n"
        << "#include \"desk/MainFormMenus.h\"\n\n"
        << "namespace desk {\n\n"
        << "const TMenuRow MainFormMenuRows[] = {\n";
    // Tag goes out unquoted, as a C++ number, which is why it had to pass isInteger.
    for (const Row& r : rows)
        out << "    {" << quoted(r.Menu) << ", " << quoted(r.Name) << ", " << quoted(r.Parent) << ", " << quoted(r.Caption)
            << ", " << r.Tag << ", " << (r.Visible == "1" ? "true" : "false") << ", " << quoted(r.Handler) << "},\n";
    out << "};\n\n"
        << "const size_t MainFormMenuRowCount = " << rows.size() << ";\n\n"
        << "}  // namespace desk\n";

    // Rewritten only when it changes, so that an unchanged table compiles nothing again.
    std::ifstream old(argv[2]);
    // A missing output file reads as empty text, which differs from the generated one, so it is
    // then written.
    std::stringstream before;
    before << old.rdbuf();
    if (before.str() == out.str()) return 0;
    std::ofstream file(argv[2]);
    file << out.str();
    return file ? 0 : 1;
}
