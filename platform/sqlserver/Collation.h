// How the local server compares text: as the default collation of a Chinese SQL Server
// (Chinese_PRC_CI_AS), letter case, letter width and trailing spaces do not count, accents do,
// and Chinese text orders by pinyin (李四 before 张三). Built on ICU's Chinese collator ("zh",
// pinyin order) at secondary strength. Every SQLite connection on the server's files has it as
// NOCASE, the collation the text columns declare, in place of SQLite's own (which folds ASCII
// letters only and orders by code point), and a LIKE that ignores case beyond ASCII.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlserver {

// Compares two UTF-8 texts as NOCASE does: negative, 0 or positive.
int CompareText(std::string_view a, std::string_view b);

// Whether text matches a LIKE pattern as SQL Server matches it: '%' any run, '_' one
// character, [abc], [a-c] and [^abc] one character of a set or not of it, escape before a
// character takes it as it is (0 for none); characters compare as the collation takes them
// (case, width and kana aside). A pattern with an unclosed '[' matches nothing. Blanks at the
// end of text count only in a match of national text (unicode): otherwise the pattern may
// match text with some or all of them left off. binary: in a binary collation, where
// characters (and a set's ranges) are their code points as they are. Any thread.
bool MatchesLike(std::string_view text, std::string_view pattern, uint32_t escape = 0, bool unicode = false,
                 bool binary = false);

// The range in NOCASE order that holds every text the pattern matches, when it begins with a
// literal prefix (up to its first '%', '_' or '['): texts t with low <= t < high. False when
// the pattern begins with a wildcard or is not UTF-8. (A text holding the noncharacter U+FFFF
// right after the prefix is the one kind left outside.) Any thread.
bool LikePrefixRange(std::string_view pattern, uint32_t escape, std::string& low, std::string& high);

// UPPER and LOWER as SQL Server maps case: each UTF-16 unit to one, by the character's own
// simple mapping (no locale), so the length never changes; a character of two units (past the
// Basic Multilingual Plane) keeps its case, as each of its halves has none. codePage: the
// text is a varchar's, whose length counts the code page's bytes: a character changes only
// where the code page holds both it and what it becomes, in as many bytes, so a varchar's
// bytes never change either (a character the code page lacks keeps its case: SQL Server would
// hold '?' there). Bytes that are not UTF-8 stay as they are.
std::string MapCase(std::string_view text, bool upper, bool codePage);

// Gives a connection NOCASE, like() (LIKE on text that is not national) and mw_nlike() (on
// national text: its arguments as like()'s) as above, mw_blike() and mw_bnlike() (the same in
// a binary collation), and replace() (T-SQL's REPLACE) that finds
// its pattern as the collation compares. Raises ESqlError when ICU cannot make the collator.
void RegisterCollation(sqlite3* db);

// The mark a database file carries (its user_version) once its indexes are ordered by this
// NOCASE: it names the collator's version, so that a file made before, or under another
// version of ICU, is rebuilt.
int32_t CollationMark();

// Whether the database schema of connection db ("main" or an attached one) carries the mark.
// One read of the file's header.
bool HasCollationMark(sqlite3* db, const std::string& schema = "main");
// Rebuilds the indexes that use NOCASE in the main database of connection db (which has the
// collation, nothing else attached and no transaction open) unless it carries the mark, and
// marks it. A unique index in which the new order finds duplicates (texts that differ only in
// trailing spaces or letter width) fails it with ESqlError, and nothing changes.
void PrepareIndexes(sqlite3* db);
// The same for a database file, on a connection of its own.
void PrepareFile(const std::string& file);

}  // namespace sqlserver
