// One keystroke of the lookup combo's search over 100,000 lookup rows (Chinese names, some
// with Latin letters): a pinyin ("#") and a contains ("*") entry, each with a text that matches
// nothing and one that matches only near the end, against a plain linear scan of the same
// texts held in a vector, by the same rule (for pinyin the combo's own match, FindPYInitials),
// in the same run (target: at most 3x); and the prefix entry (the dataset's Locate) for the
// record.
//
// Usage: controls_lookup_bench [rows [repeats]]   (default 100000 7; offscreen unless
// QT_QPA_PLATFORM says otherwise). Exit status 1 when a target is missed (judged from 10,000
// rows on) or the search and the scan disagree.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "controls/ZevDBCtrls.h"
#include "platform/db/DBClient.h"
#include "platform/ui/Forms.h"

using namespace vcl;
using namespace controls;

namespace {

// Characters with every initial but O; the rows near the end carry the O initials.
const char32_t kPool[] = U"华东百货商店超市食品饮料服装鞋帽家电数码日用化妆品文具图书玩具母婴五金建材汽车配件花卉园艺茶叶酒水粮油调味干果蔬菜水果肉禽蛋奶海鲜冷冻速食糖果糕点";
const char* kLatin[] = {"ABC", "iPhone", "TCL", "LED", "USB"};

std::string nameOf(int i, unsigned& seed)
{
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const size_t poolSize = sizeof kPool / sizeof kPool[0] - 1;
    std::u32string name;
    const int length = 4 + static_cast<int>(next() % 6);
    for (int k = 0; k < length; ++k) name += kPool[next() % poolSize];
    QString text = QString::fromStdU32String(name);
    if (i % 7 == 0) text.insert(static_cast<int>(next() % 3), QString::fromLatin1(kLatin[next() % 5]));
    return text.toStdString();
}

// The pinyin rule on one text, the combo's own.
bool pinyinMatches(const QString& typedUpper, const QString& value)
{
    return FindPYInitials(value.toStdU32String(), typedUpper.toStdU32String()) != std::u32string_view::npos;
}

// The best time of f over the repeats, each after prepare (not timed).
template <typename P, typename F>
double bestMs(int repeats, P&& prepare, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rows = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    int qtArgc = 1;
    TApplication app(qtArgc, argv);

    // The rows: names, and near the end two that match.
    std::vector<std::string> codes, names;
    unsigned seed = 7;
    for (int i = 0; i < rows; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "C%07d", i);
        codes.push_back(code);
        names.push_back(nameOf(i, seed));
    }
    names[static_cast<size_t>(rows - 10)] = "海鲜欧鸥批发";
    names[static_cast<size_t>(rows - 5)] = "独一无二的店";
    TClientDataSet ds;
    ds.FieldDefs().Add("CODE", ftString, 10);
    ds.FieldDefs().Add("NAME", ftString, 60);
    ds.CreateDataSet();
    ds.LogChanges = false;
    for (int i = 0; i < rows; ++i) ds.AppendRecord({codes[static_cast<size_t>(i)], names[static_cast<size_t>(i)]});
    ds.First();
    TDataSource source;
    source.SetDataSet(&ds);

    auto* form = new TForm(Application);
    // Where a form usually stands: the hint above the combo lies on the screen.
    form->SetBounds(100, 200, 400, 300);
    auto* combo = new TZevDBLookupCombo(form);
    combo->SetParent(form);
    combo->SetBounds(20, 100, 160, 24);
    combo->SetComboDBMode(cdmUnBind);
    combo->SetDisplayField("NAME");
    combo->SetLookupField("CODE");
    combo->SetGridDataSource(&source);
    form->Show();
    QApplication::processEvents();

    // Before each keystroke the search starts fresh: the event loop has run, as it does
    // between two keystrokes; the entry, an empty text, the first row. The reference scan
    // is prepared the same way, so both start from the same state of the caches.
    auto fresh = [&](const char* entry) {
        QApplication::processEvents();
        TStrings list;
        list.Add(QString::fromUtf8(entry));
        combo->SetKeyDownLocateFields(list);
        combo->SetText(QString());
        combo->LocateKeyRecord();
        ds.First();
    };
    // One keystroke: the text typed is searched.
    auto keystroke = [&](const QString& text) {
        combo->SetText(text);
        combo->LocateKeyRecord();
    };
    struct TCase {
        const char* label;
        const char* entry;
        QString text;
        std::function<bool(const std::string&, const std::string&)> rule;  // code, name
        bool hasTarget;
    };
    const QString pyNone = "OOO", pyEnd = "OO", inNone = QString::fromUtf8("不存在的字"), inEnd = QString::fromUtf8("一无二");
    const TCase cases[] = {
        {"pinyin, nothing", "NAME#", "ooo", [&](const std::string&, const std::string& n) { return pinyinMatches(pyNone, QString::fromStdString(n)); }, true},
        {"pinyin, near the end", "NAME#", "oo", [&](const std::string&, const std::string& n) { return pinyinMatches(pyEnd, QString::fromStdString(n)); }, true},
        {"contains, nothing", "NAME*", inNone, [&](const std::string&, const std::string& n) { return QString::fromStdString(n).toLower().contains(inNone); }, true},
        {"contains, near the end", "NAME*", inEnd, [&](const std::string&, const std::string& n) { return QString::fromStdString(n).toLower().contains(inEnd); }, true},
        {"prefix, nothing", "CODE", "D", nullptr, false},
        {"prefix, near the end", "CODE", QString::fromStdString(codes[static_cast<size_t>(rows - 3)]), nullptr, false},
    };
    bool ok = true;
    std::printf("%d rows, best of %d\n", rows, repeats);
    for (const TCase& c : cases) {
        fresh(c.entry);
        keystroke(c.text);  // caches settle
        const double ms = bestMs(repeats, [&] { fresh(c.entry); }, [&] { keystroke(c.text); });
        const bool found = combo->Highlighted();
        if (!c.rule) {
            std::printf("  %-24s %8.3f ms a keystroke (Locate)%s\n", c.label, ms, found ? ", found" : "");
            continue;
        }
        int hits = 0;
        const double refMs = bestMs(repeats, [&] { fresh(c.entry); }, [&] {
            hits = 0;
            for (size_t i = 0; i < names.size(); ++i)
                if (c.rule(codes[i], names[i])) {
                    ++hits;
                    break;
                }
        });
        const double ratio = ms / std::max(refMs, 1e-6);
        // Over a few rows a keystroke's fixed costs (the hint window) outweigh the scan.
        const bool met = ratio <= 3.0 || rows < 10000;
        ok = ok && met && (found == (hits > 0));
        std::printf("  %-24s %8.3f ms a keystroke, linear scan of a vector %8.3f ms, ratio %.2f (target <= 3): %s%s\n", c.label,
                    ms, refMs, ratio, met ? "met" : "MISSED", found == (hits > 0) ? "" : "  RESULTS DIFFER");
    }
    Free(form);
    return ok ? 0 : 1;
}
