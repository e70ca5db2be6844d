// The column collection as text, in the manner of a form's text resource:
//
//   object TColumnsWrapper
//     Columns = <
//       item
//         FieldName = 'QTY'
//         Title.Caption = '数量'
//         Footers = <>
//       end>
//   end
//
// A column writes a property when the form stream would store it (assigned and different
// from its default, or different from its declared default); events are code and are not
// written. Reading builds new columns in a collection of the grid's own kind through the
// property setters and then assigns them; whatever cannot be read raises EReadError before
// anything of the grid's columns has changed.
#include <QByteArray>
#include <cmath>
#include <functional>
#include <map>
#include <variant>

#include "controls/DBGridEh.h"

using namespace vcl;

namespace controls {

namespace {

// Texts of the reader's failures.
constexpr const char* SInvalidStreamFormat = "Invalid stream format";
constexpr const char* SUnknownProperty = "Property %1 does not exist";
constexpr const char* SInvalidPropertyValue = "Invalid property value";
constexpr const char* SLineSuffix = " on line %1";

[[noreturn]] void readError(const QString& message, int line)
{
    throw EReadError((message + QString::fromLatin1(SLineSuffix).arg(line)).toStdString());
}

// ---- names of enumerations -------------------------------------------------------------------

struct TNamed {
    const char* name;
    int value;
};

constexpr TNamed kAlignments[] = {{"taLeftJustify", taLeftJustify}, {"taRightJustify", taRightJustify}, {"taCenter", taCenter}};
constexpr TNamed kButtonStyles[] = {
    {"cbsAuto", cbsAuto}, {"cbsEllipsis", cbsEllipsis}, {"cbsNone", cbsNone}, {"cbsUpDown", cbsUpDown}, {"cbsDropDown", cbsDropDown}};
constexpr TNamed kImeModes[] = {{"imDisable", imDisable}, {"imClose", imClose},   {"imOpen", imOpen},
                                {"imDontCare", imDontCare}, {"imSAlpha", imSAlpha}, {"imAlpha", imAlpha},
                                {"imHira", imHira},       {"imSKata", imSKata},   {"imKata", imKata},
                                {"imChinese", imChinese}, {"imSHanguel", imSHanguel}, {"imHanguel", imHanguel}};
constexpr TNamed kSortMarkers[] = {{"smNoneEh", smNoneEh}, {"smDownEh", smDownEh}, {"smUpEh", smUpEh}};
constexpr TNamed kValueTypes[] = {{"fvtNon", fvtNon}, {"fvtSum", fvtSum}, {"fvtCount", fvtCount},
                                  {"fvtFieldValue", fvtFieldValue}, {"fvtStaticText", fvtStaticText}};
constexpr TNamed kFontStyles[] = {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}};
constexpr TNamed kCharsets[] = {{"ANSI_CHARSET", ANSI_CHARSET}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}, {"GB2312_CHARSET", GB2312_CHARSET}};
constexpr TNamed kColors[] = {
    {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive}, {"clNavy", clNavy},
    {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray}, {"clSilver", clSilver}, {"clRed", clRed},
    {"clLime", clLime}, {"clYellow", clYellow}, {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
    {"clWhite", clWhite}, {"clMoneyGreen", clMoneyGreen}, {"clSkyBlue", clSkyBlue}, {"clCream", clCream},
    {"clMedGray", clMedGray}, {"clNone", clNone}, {"clDefault", clDefault}, {"clScrollBar", clScrollBar},
    {"clBackground", clBackground}, {"clActiveCaption", clActiveCaption}, {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu}, {"clWindow", clWindow}, {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText},
    {"clWindowText", clWindowText}, {"clCaptionText", clCaptionText}, {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder}, {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText}, {"clBtnText", clBtnText}, {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight}, {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText}, {"clInfoBk", clInfoBk}, {"clHotLight", clHotLight},
    {"clGradientActiveCaption", clGradientActiveCaption}, {"clGradientInactiveCaption", clGradientInactiveCaption},
    {"clMenuHighlight", clMenuHighlight}, {"clMenuBar", clMenuBar}};

template <size_t N>
const char* nameOf(const TNamed (&table)[N], int value)
{
    for (const TNamed& n : table)
        if (n.value == value) return n.name;
    return nullptr;
}

// ---- writing ---------------------------------------------------------------------------------

class TTextWriter {
public:
    void line(const QString& text) { out_ += QString(indent_ * 2, u' ') + text + u'\n'; }
    void property(const QString& name, const QString& value) { line(name + QStringLiteral(" = ") + value); }
    void indent() { ++indent_; }
    void outdent() { --indent_; }
    const QString& text() const { return out_; }

    static QString string(const QString& s)
    {
        // Quoted pieces, control characters as #n between them.
        QString result;
        bool quoted = false;
        for (QChar c : s) {
            if (c.unicode() < 0x20) {
                if (quoted) result += u'\'';
                quoted = false;
                result += u'#' + QString::number(c.unicode());
                continue;
            }
            if (!quoted) result += u'\'';
            quoted = true;
            result += c == u'\'' ? QStringLiteral("''") : QString(c);
        }
        if (quoted) result += u'\'';
        return result.isEmpty() ? QStringLiteral("''") : result;
    }
    static QString boolean(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }
    static QString color(TColor c)
    {
        if (const char* name = nameOf(kColors, c)) return QString::fromLatin1(name);
        return QStringLiteral("$%1").arg(static_cast<uint32_t>(c), 8, 16, QLatin1Char('0')).toUpper();
    }
    template <size_t N>
    static QString named(const TNamed (&table)[N], int value)
    {
        const char* name = nameOf(table, value);
        return name ? QString::fromLatin1(name) : QString::number(value);
    }

private:
    QString out_;
    int indent_ = 0;
};

void writeFont(TTextWriter& w, const QString& prefix, const TFont& font)
{
    w.property(prefix + QStringLiteral("Font.Charset"), TTextWriter::named(kCharsets, font.Charset()));
    w.property(prefix + QStringLiteral("Font.Color"), TTextWriter::color(font.Color()));
    w.property(prefix + QStringLiteral("Font.Height"), QString::number(font.Height()));
    w.property(prefix + QStringLiteral("Font.Name"), TTextWriter::string(font.Name()));
    QStringList styles;
    for (const TNamed& s : kFontStyles)
        if (font.Style().Contains(static_cast<TFontStyle>(s.value))) styles << QString::fromLatin1(s.name);
    w.property(prefix + QStringLiteral("Font.Style"), u'[' + styles.join(QStringLiteral(", ")) + u']');
}

void writeStrings(TTextWriter& w, const QString& name, const TStrings& list)
{
    if (list.Count() == 0) return;
    w.line(name + QStringLiteral(".Strings = ("));
    w.indent();
    for (int i = 0; i < list.Count(); ++i)
        w.line(TTextWriter::string(list[i]) + (i + 1 == list.Count() ? QStringLiteral(")") : QString()));
    w.outdent();
}

void writeReference(TTextWriter& w, const QString& name, const TComponent* component)
{
    if (component && !component->Name().empty()) w.property(name, QString::fromStdString(component->Name()));
}

void writeBitmap(TTextWriter& w, const QString& name, const TBitmap& bitmap)
{
    if (bitmap.Empty()) return;
    TMemoryStream bytes;
    bitmap.SaveToStream(bytes);
    w.property(name + QStringLiteral(".Data"),
               u'{' + QString::fromLatin1(QByteArray(bytes.Memory(), static_cast<qsizetype>(bytes.Size())).toHex().toUpper()) + u'}');
}

void writeFooter(TTextWriter& w, const QString& prefix, const TColumnFooterEh& footer)
{
    if (footer.IsAlignmentStored()) w.property(prefix + QStringLiteral("Alignment"), TTextWriter::named(kAlignments, footer.Alignment()));
    if (footer.IsColorStored()) w.property(prefix + QStringLiteral("Color"), TTextWriter::color(footer.Color()));
    if (footer.IsFontStored()) writeFont(w, prefix, *footer.Font());
    if (footer.EndEllipsis()) w.property(prefix + QStringLiteral("EndEllipsis"), TTextWriter::boolean(true));
    if (footer.ValueType() != fvtNon) w.property(prefix + QStringLiteral("ValueType"), TTextWriter::named(kValueTypes, footer.ValueType()));
    w.property(prefix + QStringLiteral("FieldName"), TTextWriter::string(footer.FieldName()));
    w.property(prefix + QStringLiteral("Value"), TTextWriter::string(footer.Value()));
    if (footer.WordWrap()) w.property(prefix + QStringLiteral("WordWrap"), TTextWriter::boolean(true));
}

void writeTitle(TTextWriter& w, const TColumnTitleEh& title)
{
    const QString p = QStringLiteral("Title.");
    if (title.IsAlignmentStored()) w.property(p + QStringLiteral("Alignment"), TTextWriter::named(kAlignments, title.Alignment()));
    if (title.IsCaptionStored()) w.property(p + QStringLiteral("Caption"), TTextWriter::string(title.Caption()));
    if (title.IsColorStored()) w.property(p + QStringLiteral("Color"), TTextWriter::color(title.Color()));
    if (title.IsFontStored()) writeFont(w, p, *title.Font());
    if (title.TitleButton()) w.property(p + QStringLiteral("TitleButton"), TTextWriter::boolean(true));
    if (title.SortMarker() != smNoneEh) w.property(p + QStringLiteral("SortMarker"), TTextWriter::named(kSortMarkers, title.SortMarker()));
    if (title.EndEllipsis()) w.property(p + QStringLiteral("EndEllipsis"), TTextWriter::boolean(true));
    if (title.SortIndex() != 0) w.property(p + QStringLiteral("SortIndex"), QString::number(title.SortIndex()));
    w.property(p + QStringLiteral("Hint"), TTextWriter::string(title.Hint()));
    if (title.ImageIndex() != -1) w.property(p + QStringLiteral("ImageIndex"), QString::number(title.ImageIndex()));
    if (title.ToolTips()) w.property(p + QStringLiteral("ToolTips"), TTextWriter::boolean(true));
}

void writeColumn(TTextWriter& w, const TZevColumn& c)
{
    if (c.IsAlignmentStored()) w.property(QStringLiteral("Alignment"), TTextWriter::named(kAlignments, c.Alignment()));
    if (c.ButtonStyle() != cbsAuto) w.property(QStringLiteral("ButtonStyle"), TTextWriter::named(kButtonStyles, c.ButtonStyle()));
    if (c.IsColorStored()) w.property(QStringLiteral("Color"), TTextWriter::color(c.Color()));
    if (c.DropDownRows() != 7) w.property(QStringLiteral("DropDownRows"), QString::number(c.DropDownRows()));
    w.property(QStringLiteral("FieldName"), TTextWriter::string(c.FieldName()));
    if (c.IsFontStored()) writeFont(w, QString(), *c.Font());
    if (c.IsImeModeStored()) w.property(QStringLiteral("ImeMode"), TTextWriter::named(kImeModes, c.ImeMode()));
    if (c.IsImeNameStored()) w.property(QStringLiteral("ImeName"), TTextWriter::string(c.ImeName()));
    if (c.HasPickList()) writeStrings(w, QStringLiteral("PickList"), *c.PickList());
    writeReference(w, QStringLiteral("PopupMenu"), c.PopupMenu());
    if (c.IsReadOnlyStored()) w.property(QStringLiteral("ReadOnly"), TTextWriter::boolean(c.ReadOnly()));
    writeTitle(w, *c.Title());
    if (c.IsWidthStored()) w.property(QStringLiteral("Width"), QString::number(c.Width()));
    if (c.AlwaysShowEditButton()) w.property(QStringLiteral("AlwaysShowEditButton"), TTextWriter::boolean(true));
    if (!c.AutoFitColWidth()) w.property(QStringLiteral("AutoFitColWidth"), TTextWriter::boolean(false));
    if (c.IsWordWrapStored()) w.property(QStringLiteral("WordWrap"), TTextWriter::boolean(c.WordWrap()));
    if (c.EndEllipsis()) w.property(QStringLiteral("EndEllipsis"), TTextWriter::boolean(true));
    if (c.DropDownWidth() != 0) w.property(QStringLiteral("DropDownWidth"), QString::number(c.DropDownWidth()));
    if (c.IsLookupDisplayFieldsStored())
        w.property(QStringLiteral("LookupDisplayFields"), TTextWriter::string(c.LookupDisplayFields()));
    if (c.AutoDropDown()) w.property(QStringLiteral("AutoDropDown"), TTextWriter::boolean(true));
    writeFooter(w, QStringLiteral("Footer."), *c.Footer());
    if (!c.Visible()) w.property(QStringLiteral("Visible"), TTextWriter::boolean(false));
    if (c.HasKeyList()) writeStrings(w, QStringLiteral("KeyList"), *c.KeyList());
    writeReference(w, QStringLiteral("ImageList"), c.ImageList());
    if (c.NotInKeyListIndex() != -1) w.property(QStringLiteral("NotInKeyListIndex"), QString::number(c.NotInKeyListIndex()));
    if (c.MinWidth() != 0) w.property(QStringLiteral("MinWidth"), QString::number(c.MinWidth()));
    if (c.MaxWidth() != 0) w.property(QStringLiteral("MaxWidth"), QString::number(c.MaxWidth()));
    if (c.DblClickNextVal()) w.property(QStringLiteral("DblClickNextVal"), TTextWriter::boolean(true));
    if (c.IsCheckboxesStored()) w.property(QStringLiteral("Checkboxes"), TTextWriter::boolean(c.Checkboxes()));
    if (c.Increment() != 1) w.property(QStringLiteral("Increment"), QString::number(c.Increment(), 'g', 17));
    if (c.ToolTips()) w.property(QStringLiteral("ToolTips"), TTextWriter::boolean(true));
    const TColumnFootersEh& footers = *c.Footers();
    if (footers.Count() == 0) {
        w.property(QStringLiteral("Footers"), QStringLiteral("<>"));
    } else {
        w.line(QStringLiteral("Footers = <"));
        w.indent();
        for (int i = 0; i < footers.Count(); ++i) {
            w.line(QStringLiteral("item"));
            w.indent();
            writeFooter(w, QString(), *footers.Items(i));
            w.outdent();
            w.line(i + 1 == footers.Count() ? QStringLiteral("end>") : QStringLiteral("end"));
        }
        w.outdent();
    }
    writeReference(w, QStringLiteral("CustomControl"), c.CustomControl());
    if (c.CustomControlDLeft != 0) w.property(QStringLiteral("CustomControlDLeft"), QString::number(c.CustomControlDLeft));
    if (c.CustomControlDTop != 0) w.property(QStringLiteral("CustomControlDTop"), QString::number(c.CustomControlDTop));
    if (c.CustomControlDRight != 0) w.property(QStringLiteral("CustomControlDRight"), QString::number(c.CustomControlDRight));
    if (c.CustomControlDBottom != 0) w.property(QStringLiteral("CustomControlDBottom"), QString::number(c.CustomControlDBottom));
    writeBitmap(w, QStringLiteral("GlyphCheck"), *c.GlyphCheck());
    writeBitmap(w, QStringLiteral("GlyphUnCheck"), *c.GlyphUnCheck());
}

// ---- reading: tokens and values ---------------------------------------------------------------

struct TValue;
struct TProperty;
using TItems = std::vector<std::vector<TProperty>>;

struct TValue {
    enum Kind { String, Integer, Float, Ident, Set, List, Collection, Binary } kind = Ident;
    QString text;              // String, Ident
    long long integer = 0;     // Integer
    double real = 0;           // Float (and Integer)
    QStringList items;         // Set (names), List (strings)
    std::shared_ptr<TItems> collection;
    QByteArray binary;
    int line = 0;
};

struct TProperty {
    QString name;
    TValue value;
    int line = 0;
};

class TParser {
public:
    explicit TParser(const QString& text) : s_(text) {}

    std::vector<TProperty> parseObject()
    {
        expectWord(QStringLiteral("object"));
        const QString className = ident();
        if (className != QStringLiteral("TColumnsWrapper")) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
        std::vector<TProperty> properties = parseProperties(QStringLiteral("end"));
        expectWord(QStringLiteral("end"));
        skipBlanks();
        if (pos_ < s_.size()) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
        return properties;
    }

private:
    std::vector<TProperty> parseProperties(const QString& terminator)
    {
        std::vector<TProperty> properties;
        for (;;) {
            skipBlanks();
            if (atWord(terminator)) return properties;
            TProperty p;
            p.line = line_;
            p.name = ident();
            skipBlanks();
            expectChar(u'=');
            p.value = parseValue();
            properties.push_back(std::move(p));
        }
    }

    TValue parseValue()
    {
        skipBlanks();
        TValue v;
        v.line = line_;
        if (pos_ >= s_.size()) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
        const QChar c = s_[pos_];
        if (c == u'\'' || c == u'#') {
            v.kind = TValue::String;
            v.text = string();
        } else if (c == u'-' || c == u'+' || c.isDigit() || c == u'$') {
            number(v);
        } else if (c == u'[') {
            ++pos_;
            v.kind = TValue::Set;
            skipBlanks();
            while (!tryChar(u']')) {
                v.items << ident();
                skipBlanks();
                if (!tryChar(u',')) {
                    skipBlanks();
                    expectChar(u']');
                    break;
                }
                skipBlanks();
            }
        } else if (c == u'(') {
            ++pos_;
            v.kind = TValue::List;
            skipBlanks();
            while (!tryChar(u')')) {
                v.items << string();
                skipBlanks();
            }
        } else if (c == u'<') {
            ++pos_;
            v.kind = TValue::Collection;
            v.collection = std::make_shared<TItems>();
            skipBlanks();
            while (!tryChar(u'>')) {
                expectWord(QStringLiteral("item"));
                v.collection->push_back(parseProperties(QStringLiteral("end")));
                expectWord(QStringLiteral("end"));
                skipBlanks();
            }
        } else if (c == u'{') {
            ++pos_;
            v.kind = TValue::Binary;
            QByteArray hex;
            while (pos_ < s_.size() && s_[pos_] != u'}') {
                const QChar h = s_[pos_++];
                if (h == u'\n') ++line_;
                if (h.isSpace()) continue;
                if (!isxdigit(h.toLatin1())) readError(QString::fromLatin1(SInvalidPropertyValue), line_);
                hex += h.toLatin1();
            }
            expectChar(u'}');
            if (hex.size() % 2 != 0) readError(QString::fromLatin1(SInvalidPropertyValue), v.line);
            v.binary = QByteArray::fromHex(hex);
        } else {
            v.kind = TValue::Ident;
            v.text = ident();
        }
        return v;
    }

    void number(TValue& v)
    {
        const qsizetype start = pos_;
        if (s_[pos_] == u'$') {
            ++pos_;
            while (pos_ < s_.size() && isxdigit(s_[pos_].toLatin1())) ++pos_;
            bool ok = false;
            v.kind = TValue::Integer;
            v.integer = static_cast<int32_t>(s_.mid(start + 1, pos_ - start - 1).toUInt(&ok, 16));
            if (!ok) readError(QString::fromLatin1(SInvalidPropertyValue), line_);
            v.real = static_cast<double>(v.integer);
            return;
        }
        if (s_[pos_] == u'-' || s_[pos_] == u'+') ++pos_;
        bool real = false;
        while (pos_ < s_.size()) {
            const QChar c = s_[pos_];
            if (c.isDigit()) {
                ++pos_;
            } else if (c == u'.' || c == u'E' || c == u'e' ||
                       ((c == u'-' || c == u'+') && (s_[pos_ - 1] == u'E' || s_[pos_ - 1] == u'e'))) {
                real = true;
                ++pos_;
            } else {
                break;
            }
        }
        const QString text = s_.mid(start, pos_ - start);
        bool ok = false;
        if (real) {
            v.kind = TValue::Float;
            v.real = text.toDouble(&ok);
        } else {
            v.kind = TValue::Integer;
            v.integer = text.toLongLong(&ok);
            v.real = static_cast<double>(v.integer);
        }
        if (!ok) readError(QString::fromLatin1(SInvalidPropertyValue), line_);
    }

    QString string()
    {
        QString result;
        bool any = false;
        for (;;) {
            if (pos_ < s_.size() && s_[pos_] == u'\'') {
                ++pos_;
                for (;;) {
                    if (pos_ >= s_.size() || s_[pos_] == u'\n') readError(QString::fromLatin1(SInvalidStreamFormat), line_);
                    if (s_[pos_] == u'\'') {
                        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\'') {
                            result += u'\'';
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    result += s_[pos_++];
                }
                any = true;
            } else if (pos_ < s_.size() && s_[pos_] == u'#') {
                ++pos_;
                const qsizetype start = pos_;
                while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
                bool ok = false;
                const uint code = s_.mid(start, pos_ - start).toUInt(&ok);
                if (!ok || code > 0xFFFF) readError(QString::fromLatin1(SInvalidPropertyValue), line_);
                result += QChar(static_cast<char16_t>(code));
                any = true;
            } else {
                break;
            }
        }
        if (!any) readError(QString::fromLatin1(SInvalidPropertyValue), line_);
        return result;
    }

    QString ident()
    {
        skipBlanks();
        const qsizetype start = pos_;
        while (pos_ < s_.size() && (s_[pos_].isLetterOrNumber() || s_[pos_] == u'_' || s_[pos_] == u'.')) ++pos_;
        if (pos_ == start) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
        return s_.mid(start, pos_ - start);
    }

    bool atWord(const QString& word)
    {
        skipBlanks();
        if (s_.mid(pos_, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
        const qsizetype after = pos_ + word.size();
        return after >= s_.size() || !(s_[after].isLetterOrNumber() || s_[after] == u'_');
    }

    void expectWord(const QString& word)
    {
        if (!atWord(word)) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
        pos_ += word.size();
    }

    bool tryChar(QChar c)
    {
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expectChar(QChar c)
    {
        if (!tryChar(c)) readError(QString::fromLatin1(SInvalidStreamFormat), line_);
    }

    void skipBlanks()
    {
        while (pos_ < s_.size() && s_[pos_].isSpace()) {
            if (s_[pos_] == u'\n') ++line_;
            ++pos_;
        }
    }

    QString s_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// ---- reading: values into properties ---------------------------------------------------------

[[noreturn]] void badValue(const TValue& v) { readError(QString::fromLatin1(SInvalidPropertyValue), v.line); }

QString asString(const TValue& v)
{
    if (v.kind != TValue::String) badValue(v);
    return v.text;
}

int asInt(const TValue& v)
{
    if (v.kind != TValue::Integer || v.integer < INT32_MIN || v.integer > INT32_MAX) badValue(v);
    return static_cast<int>(v.integer);
}

double asFloat(const TValue& v)
{
    if (v.kind != TValue::Integer && v.kind != TValue::Float) badValue(v);
    return v.real;
}

bool asBool(const TValue& v)
{
    if (v.kind == TValue::Ident) {
        if (v.text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
        if (v.text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) return false;
    }
    badValue(v);
}

template <size_t N>
int asNamed(const TValue& v, const TNamed (&table)[N])
{
    if (v.kind == TValue::Ident)
        for (const TNamed& n : table)
            if (v.text.compare(QString::fromLatin1(n.name), Qt::CaseInsensitive) == 0) return n.value;
    badValue(v);
}

TColor asColor(const TValue& v)
{
    if (v.kind == TValue::Integer) return static_cast<TColor>(v.integer);
    return asNamed(v, kColors);
}

TFontCharset asCharset(const TValue& v)
{
    if (v.kind == TValue::Integer) return static_cast<TFontCharset>(asInt(v));
    return static_cast<TFontCharset>(asNamed(v, kCharsets));
}

TFontStyles asStyles(const TValue& v)
{
    if (v.kind != TValue::Set) badValue(v);
    TFontStyles styles;
    for (const QString& name : v.items) {
        TValue item;
        item.kind = TValue::Ident;
        item.text = name;
        item.line = v.line;
        styles << static_cast<TFontStyle>(asNamed(item, kFontStyles));
    }
    return styles;
}

TStrings asStrings(const TValue& v)
{
    if (v.kind != TValue::List) badValue(v);
    TStrings list;
    for (const QString& s : v.items) list.Add(s);
    return list;
}

// Applies "Font.<x>" to a font through a copy, so the owner's setter sees one change.
bool applyFont(const QString& name, const TValue& v, TFont& font)
{
    if (name == QStringLiteral("Charset")) font.SetCharset(asCharset(v));
    else if (name == QStringLiteral("Color")) font.SetColor(asColor(v));
    else if (name == QStringLiteral("Height")) font.SetHeight(asInt(v));
    else if (name == QStringLiteral("Name")) font.SetName(asString(v));
    else if (name == QStringLiteral("Style")) font.SetStyle(asStyles(v));
    else if (name == QStringLiteral("Size")) font.SetSize(asInt(v));
    else return false;
    return true;
}

[[noreturn]] void unknownProperty(const TProperty& p)
{
    readError(QString::fromLatin1(SUnknownProperty).arg(p.name), p.line);
}

template <typename T>
T* findReference(const TCustomDBGridEh* grid, const TValue& v)
{
    if (v.kind != TValue::Ident) badValue(v);
    const TComponent* owner = grid ? grid->Owner() : nullptr;
    TComponent* found = owner ? owner->FindComponent(v.text.toStdString()) : nullptr;
    // A reference to a component that is not there stays empty, as the form reader leaves it.
    return dynamic_cast<T*>(found);
}

void readBitmap(const TValue& v, TBitmap& into)
{
    if (v.kind != TValue::Binary) badValue(v);
    TMemoryStream bytes;
    bytes.Write(v.binary.constData(), v.binary.size());
    bytes.SetPosition(0);
    try {
        into.LoadFromStream(bytes);
    } catch (const Exception&) {
        badValue(v);
    }
}

void applyFooter(TColumnFooterEh& footer, const TProperty& p, const QString& name)
{
    const TValue& v = p.value;
    if (name.startsWith(QStringLiteral("Font."))) {
        TFont font;
        font.Assign(*footer.Font());
        if (!applyFont(name.mid(5), v, font)) unknownProperty(p);
        footer.SetFont(&font);
    } else if (name == QStringLiteral("Alignment")) {
        footer.SetAlignment(static_cast<TAlignment>(asNamed(v, kAlignments)));
    } else if (name == QStringLiteral("Color")) {
        footer.SetColor(asColor(v));
    } else if (name == QStringLiteral("EndEllipsis")) {
        footer.SetEndEllipsis(asBool(v));
    } else if (name == QStringLiteral("ValueType")) {
        footer.SetValueType(static_cast<TFooterValueType>(asNamed(v, kValueTypes)));
    } else if (name == QStringLiteral("FieldName")) {
        footer.SetFieldName(asString(v));
    } else if (name == QStringLiteral("Value")) {
        footer.SetValue(asString(v));
    } else if (name == QStringLiteral("WordWrap")) {
        footer.SetWordWrap(asBool(v));
    } else {
        unknownProperty(p);
    }
}

void applyTitle(TColumnTitleEh& title, const TProperty& p, const QString& name)
{
    const TValue& v = p.value;
    if (name.startsWith(QStringLiteral("Font."))) {
        TFont font;
        font.Assign(*title.Font());
        if (!applyFont(name.mid(5), v, font)) unknownProperty(p);
        title.SetFont(&font);
    } else if (name == QStringLiteral("Alignment")) {
        title.SetAlignment(static_cast<TAlignment>(asNamed(v, kAlignments)));
    } else if (name == QStringLiteral("Caption")) {
        title.SetCaption(asString(v));
    } else if (name == QStringLiteral("Color")) {
        title.SetColor(asColor(v));
    } else if (name == QStringLiteral("TitleButton")) {
        title.SetTitleButton(asBool(v));
    } else if (name == QStringLiteral("SortMarker")) {
        title.SetSortMarker(static_cast<TSortMarkerEh>(asNamed(v, kSortMarkers)));
    } else if (name == QStringLiteral("EndEllipsis")) {
        title.SetEndEllipsis(asBool(v));
    } else if (name == QStringLiteral("SortIndex")) {
        title.SetSortIndex(asInt(v));
    } else if (name == QStringLiteral("Hint")) {
        title.SetHint(asString(v));
    } else if (name == QStringLiteral("ImageIndex")) {
        title.SetImageIndex(asInt(v));
    } else if (name == QStringLiteral("ToolTips")) {
        title.SetToolTips(asBool(v));
    } else {
        unknownProperty(p);
    }
}

void applyColumn(TZevColumn& c, const TProperty& p)
{
    const QString& name = p.name;
    const TValue& v = p.value;
    TCustomDBGridEh* grid = c.GetGrid();
    if (name.startsWith(QStringLiteral("Title."))) return applyTitle(*c.Title(), p, name.mid(6));
    if (name.startsWith(QStringLiteral("Footer."))) return applyFooter(*c.Footer(), p, name.mid(7));
    if (name.startsWith(QStringLiteral("Font."))) {
        TFont font;
        font.Assign(*c.Font());
        if (!applyFont(name.mid(5), v, font)) unknownProperty(p);
        c.SetFont(&font);
        return;
    }
    static const std::map<QString, std::function<void(TZevColumn&, const TValue&, TCustomDBGridEh*)>> setters = {
        {QStringLiteral("Alignment"), [](TZevColumn& c, const TValue& v, auto) { c.SetAlignment(static_cast<TAlignment>(asNamed(v, kAlignments))); }},
        {QStringLiteral("ButtonStyle"), [](TZevColumn& c, const TValue& v, auto) { c.SetButtonStyle(static_cast<TColumnButtonStyleEh>(asNamed(v, kButtonStyles))); }},
        {QStringLiteral("Color"), [](TZevColumn& c, const TValue& v, auto) { c.SetColor(asColor(v)); }},
        {QStringLiteral("DropDownRows"), [](TZevColumn& c, const TValue& v, auto) { c.SetDropDownRows(static_cast<unsigned>(std::max(asInt(v), 0))); }},
        {QStringLiteral("FieldName"), [](TZevColumn& c, const TValue& v, auto) { c.SetFieldName(asString(v)); }},
        {QStringLiteral("ImeMode"), [](TZevColumn& c, const TValue& v, auto) { c.SetImeMode(static_cast<TImeMode>(asNamed(v, kImeModes))); }},
        {QStringLiteral("ImeName"), [](TZevColumn& c, const TValue& v, auto) { c.SetImeName(asString(v)); }},
        {QStringLiteral("PickList.Strings"), [](TZevColumn& c, const TValue& v, auto) { const TStrings s = asStrings(v); c.SetPickList(&s); }},
        {QStringLiteral("PopupMenu"), [](TZevColumn& c, const TValue& v, TCustomDBGridEh* g) { c.SetPopupMenu(findReference<TPopupMenu>(g, v)); }},
        {QStringLiteral("ReadOnly"), [](TZevColumn& c, const TValue& v, auto) { c.SetReadOnly(asBool(v)); }},
        {QStringLiteral("Width"), [](TZevColumn& c, const TValue& v, auto) { c.SetWidth(asInt(v)); }},
        {QStringLiteral("AlwaysShowEditButton"), [](TZevColumn& c, const TValue& v, auto) { c.SetAlwaysShowEditButton(asBool(v)); }},
        {QStringLiteral("AutoFitColWidth"), [](TZevColumn& c, const TValue& v, auto) { c.SetAutoFitColWidth(asBool(v)); }},
        {QStringLiteral("WordWrap"), [](TZevColumn& c, const TValue& v, auto) { c.SetWordWrap(asBool(v)); }},
        {QStringLiteral("EndEllipsis"), [](TZevColumn& c, const TValue& v, auto) { c.SetEndEllipsis(asBool(v)); }},
        {QStringLiteral("DropDownWidth"), [](TZevColumn& c, const TValue& v, auto) { c.SetDropDownWidth(asInt(v)); }},
        {QStringLiteral("LookupDisplayFields"), [](TZevColumn& c, const TValue& v, auto) { c.SetLookupDisplayFields(asString(v)); }},
        {QStringLiteral("AutoDropDown"), [](TZevColumn& c, const TValue& v, auto) { c.SetAutoDropDown(asBool(v)); }},
        {QStringLiteral("Visible"), [](TZevColumn& c, const TValue& v, auto) { c.SetVisible(asBool(v)); }},
        {QStringLiteral("KeyList.Strings"), [](TZevColumn& c, const TValue& v, auto) { const TStrings s = asStrings(v); c.SetKeyList(&s); }},
        {QStringLiteral("ImageList"), [](TZevColumn& c, const TValue& v, TCustomDBGridEh* g) { c.SetImageList(findReference<TImageList>(g, v)); }},
        {QStringLiteral("NotInKeyListIndex"), [](TZevColumn& c, const TValue& v, auto) { c.SetNotInKeyListIndex(asInt(v)); }},
        {QStringLiteral("MinWidth"), [](TZevColumn& c, const TValue& v, auto) { c.SetMinWidth(asInt(v)); }},
        {QStringLiteral("MaxWidth"), [](TZevColumn& c, const TValue& v, auto) { c.SetMaxWidth(asInt(v)); }},
        {QStringLiteral("DblClickNextVal"), [](TZevColumn& c, const TValue& v, auto) { c.SetDblClickNextVal(asBool(v)); }},
        {QStringLiteral("Checkboxes"), [](TZevColumn& c, const TValue& v, auto) { c.SetCheckboxes(asBool(v)); }},
        {QStringLiteral("Increment"), [](TZevColumn& c, const TValue& v, auto) { c.SetIncrement(asFloat(v)); }},
        {QStringLiteral("ToolTips"), [](TZevColumn& c, const TValue& v, auto) { c.SetToolTips(asBool(v)); }},
        {QStringLiteral("Footers"), [](TZevColumn& c, const TValue& v, auto) {
             if (v.kind != TValue::Collection) badValue(v);
             c.Footers()->Clear();
             for (const std::vector<TProperty>& item : *v.collection) {
                 TColumnFooterEh* footer = c.Footers()->Add();
                 for (const TProperty& fp : item) applyFooter(*footer, fp, fp.name);
             }
         }},
        {QStringLiteral("CustomControl"), [](TZevColumn& c, const TValue& v, TCustomDBGridEh* g) { c.SetCustomControl(findReference<TWinControl>(g, v)); }},
        {QStringLiteral("CustomControlDLeft"), [](TZevColumn& c, const TValue& v, auto) { c.CustomControlDLeft = asInt(v); }},
        {QStringLiteral("CustomControlDTop"), [](TZevColumn& c, const TValue& v, auto) { c.CustomControlDTop = asInt(v); }},
        {QStringLiteral("CustomControlDRight"), [](TZevColumn& c, const TValue& v, auto) { c.CustomControlDRight = asInt(v); }},
        {QStringLiteral("CustomControlDBottom"), [](TZevColumn& c, const TValue& v, auto) { c.CustomControlDBottom = asInt(v); }},
        {QStringLiteral("GlyphCheck.Data"), [](TZevColumn& c, const TValue& v, auto) { TBitmap b; readBitmap(v, b); c.SetGlyphCheck(&b); }},
        {QStringLiteral("GlyphUnCheck.Data"), [](TZevColumn& c, const TValue& v, auto) { TBitmap b; readBitmap(v, b); c.SetGlyphUnCheck(&b); }},
    };
    auto it = setters.find(name);
    if (it == setters.end()) unknownProperty(p);
    it->second(c, v, grid);
}

}  // namespace

void TDBGridColumnsEh::SaveToStream(TStream& stream) const
{
    TColumnsWrapper wrapper;
    wrapper.SetColumns(const_cast<TDBGridColumnsEh*>(this));
    TTextWriter w;
    w.line(QStringLiteral("object TColumnsWrapper"));
    w.indent();
    const TDBGridColumnsEh& columns = *wrapper.Columns();
    if (columns.Count() == 0) {
        w.property(QStringLiteral("Columns"), QStringLiteral("<>"));
    } else {
        w.line(QStringLiteral("Columns = <"));
        w.indent();
        for (int i = 0; i < columns.Count(); ++i) {
            w.line(QStringLiteral("item"));
            w.indent();
            writeColumn(w, *columns.Items(i));
            w.outdent();
            w.line(i + 1 == columns.Count() ? QStringLiteral("end>") : QStringLiteral("end"));
        }
        w.outdent();
    }
    w.outdent();
    w.line(QStringLiteral("end"));
    const QByteArray bytes = w.text().toUtf8();
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TDBGridColumnsEh::LoadFromStream(TStream& stream)
{
    std::string bytes(static_cast<size_t>(std::max<int64_t>(stream.Size() - stream.Position(), 0)), '\0');
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (text.toUtf8() != QByteArray::fromStdString(bytes)) readError(QString::fromLatin1(SInvalidStreamFormat), 1);
    const std::vector<TProperty> properties = TParser(text).parseObject();

    // The columns are read into a collection of the grid's own kind; the grid lays out once.
    TColumnsWrapper wrapper;
    std::unique_ptr<TDBGridColumnsEh> read(grid_ ? grid_->CreateColumns() : new TDBGridColumnsEh(nullptr, ItemClass()));
    wrapper.SetColumns(read.get());
    if (grid_) grid_->BeginLayout();
    try {
        bool seen = false;
        for (const TProperty& p : properties) {
            if (p.name != QStringLiteral("Columns") || seen) unknownProperty(p);
            seen = true;
            if (p.value.kind != TValue::Collection) badValue(p.value);
            for (const std::vector<TProperty>& item : *p.value.collection) {
                TZevColumn* column = wrapper.Columns()->Add();
                for (const TProperty& cp : item) applyColumn(*column, cp);
            }
        }
        Assign(*wrapper.Columns());
    } catch (...) {
        if (grid_) grid_->CancelLayout();
        throw;
    }
    if (grid_) grid_->EndLayout();
}

}  // namespace controls
