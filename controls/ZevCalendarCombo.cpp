// The calendar combo and its popup month calendar.
#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QSpinBox>
#include <QToolButton>
#include <cmath>

#include "controls/ZevDBCtrls.h"
#include "platform/core/DateUtils.h"

namespace controls {

using namespace vcl;

namespace {

// TDateTime counts days from this date, so day 0 is 30 December 1899 and day 2 is 1 January 1900.
const QDate kDayZero(1899, 12, 30);

// The time of day is dropped: 2.75 becomes day 2. The way back through fromQDate therefore gives
// midnight.
QDate toQDate(TDateTime value) { return kDayZero.addDays(static_cast<qint64>(std::floor(value.Val))); }
TDateTime fromQDate(const QDate& date) { return TDateTime(static_cast<double>(kDayZero.daysTo(date))); }
// The whole day number lets dates be compared without their times, and a result of 0 serves as "no
// bound" for the range limits.
int dayOf(TDateTime value) { return static_cast<int>(std::floor(value.Val)); }

// The long Chinese form of a date.
constexpr const char* kLongDateFormat = "yyyy'年'M'月'd'日'";
constexpr const char* kWeekPrefix = " 星期";

// The year editor of a calendar that floats without taking the activation, its combo's edit
// keeping the keyboard focus. Qt's own editor takes the focus when it opens and gives the year
// up as it loses it, which such a window never lets it keep (or never hands it), so the editor
// is run here: the year button shows it over the button; the keys typed meanwhile, wherever the
// focus is, go to it; Enter, its arrows and the wheel show the year at once; Enter, Esc, a press
// anywhere else and hiding the calendar put it away (Esc without the digits typed since).
class TYearEditor : public QObject {
public:
    explicit TYearEditor(QCalendarWidget* calendar) : QObject(calendar), calendar_(calendar)
    {
        button_ = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
        edit_ = calendar->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"));
        if (!button_ || !edit_) return;  // a Qt without these parts keeps its own editor
        // The calendar's own connections to both parts are cut before the new ones are made.
        // Otherwise its built-in handling would open and close the editor alongside this class.
        QObject::disconnect(button_, nullptr, calendar, nullptr);
        QObject::disconnect(edit_, nullptr, calendar, nullptr);
        // Without keyboard tracking, valueChanged waits until the entry is finished, so typing
        // 2024 does not send the calendar through the years 2, 20 and 202.
        edit_->setKeyboardTracking(false);
        edit_->setFocusPolicy(Qt::NoFocus);
        connect(button_, &QToolButton::clicked, this, &TYearEditor::open);
        connect(edit_, &QSpinBox::valueChanged, this, [this](int year) {
            // The visibility test ignores the change that open causes by loading the shown year
            // before the editor appears.
            if (edit_->isVisible()) calendar_->setCurrentPage(year, calendar_->monthShown());
        });
        connect(edit_, &QSpinBox::editingFinished, this, [this] { close(true); });
        calendar->installEventFilter(this);
    }
    ~TYearEditor() override { qApp->removeEventFilter(this); }

protected:
    // Serves two installations: on the calendar for its whole life, to notice it hiding, and on
    // the application while the editor is open, to catch keys and presses meant for other widgets.
    bool eventFilter(QObject* target, QEvent* e) override
    {
        if (target == calendar_ && e->type() == QEvent::Hide) {
            close(true);
            return false;
        }
        if (!edit_ || !edit_->isVisible()) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // The copy sent below passes through this application filter again with the editor as
            // its target. Letting the editor's own events through is what stops that from
            // recursing without end.
            if (part(target)) return false;
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->key() == Qt::Key_Escape) {
                if (e->type() == QEvent::KeyPress) close(false);
                return true;
            }
            // The focused widget does not get the original key, since the filter returns true.
            // Enter thus reaches the spin box, whose editingFinished closes the editor, and not
            // the combo's edit.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(edit_, &copy);
            return true;
        }
        case QEvent::MouseButtonPress:
            // The press is not consumed, so it closes the editor and still does its work on
            // whatever was pressed.
            if (!part(target)) close(true);
            return false;
        default: return false;
        }
    }

private:
    bool part(QObject* target) const
    {
        auto* w = qobject_cast<QWidget*>(target);
        // The spin box's inner line edit receives events of its own, so descendants count as the
        // editor too.
        return w && (w == edit_ || edit_->isAncestorOf(w));
    }
    void open()
    {
        edit_->setValue(calendar_->yearShown());
        const int width = edit_->sizeHint().width();
        // The editor is centred over the button: with a button 40 wide at x 100 and an editor 60
        // wide, it starts at 90.
        edit_->setGeometry(button_->x() - (width - button_->width()) / 2, button_->y(), width, button_->height());
        edit_->show();
        edit_->raise();
        // With the whole year selected, the first digit typed replaces it.
        edit_->selectAll();
        qApp->installEventFilter(this);
    }
    // Takes the digits typed (or not) and puts the editor away.
    void close(bool take)
    {
        // Several paths lead here, such as Enter, an outside press and the calendar hiding, so a
        // call on an editor already closed must do nothing.
        if (!edit_ || !edit_->isVisible()) return;
        qApp->removeEventFilter(this);
        // The text must be read while the editor is still visible, because the valueChanged
        // handler ignores a hidden one and the year would be lost.
        if (take) edit_->interpretText();
        edit_->hide();
    }

    QCalendarWidget* calendar_;
    QToolButton* button_ = nullptr;
    QSpinBox* edit_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPopupCalendar

TPopupCalendar::TPopupCalendar(TComponent* owner) : TMonthCalendar(owner)
{
    SetVisible(false);
    SetTabStop(false);
    SetBounds(0, 0, 269, 154);
    ControlStyle << csNoDesignVisible;
}

void TPopupCalendar::CreateParams(TCreateParams& params)
{
    TMonthCalendar::CreateParams(params);
    PopupWindowParams(this, params);
}

void TPopupCalendar::InitWidget()
{
    TMonthCalendar::InitWidget();
    // The combo's edit keeps the focus while the calendar is used.
    QCalendarWidget* cal = Calendar();
    cal->setFocusPolicy(Qt::NoFocus);
    for (QWidget* part : cal->findChildren<QWidget*>()) part->setFocusPolicy(Qt::NoFocus);
    // The calendar widget is the editor's parent and deletes it, so no pointer is kept here.
    new TYearEditor(cal);
}

// The part's position inside the calendar widget is added to the screen origin of this window's
// client area. A part that is missing or hidden gives an empty rectangle, which callers can tell
// by its width of 0.
TRect TPopupCalendar::screenRectOf(const char* partName) const
{
    QCalendarWidget* cal = Calendar();
    QWidget* part = cal ? cal->findChild<QWidget*>(QString::fromLatin1(partName)) : nullptr;
    if (!part || !part->isVisible()) return {};
    const TPoint origin = ClientToScreen(TPoint(0, 0));
    const QPoint at = part->mapTo(cal, QPoint(0, 0));
    return Bounds(origin.X + at.x(), origin.Y + at.y(), part->width(), part->height());
}

TRect TPopupCalendar::TitleRect() const
{
    TRect r = screenRectOf("qt_calendar_navigationbar");
    if (r.Width() > 0) return r;
    // Before the calendar exists: the top band of the window.
    r = BoundsRect();
    r.Bottom = r.Top + 45;
    return r;
}

TRect TPopupCalendar::MonthButtonRect() const { return screenRectOf("qt_calendar_monthbutton"); }

// ---------------------------------------------------------------------------------------------
// TZevDBCalendarCombo

TZevDBCalendarCombo::TZevDBCalendarCombo(TComponent* owner)
    : TCustomZevDBCombo(owner), calendar_(new TPopupCalendar(this)), reopenTimer_(std::make_unique<TTimer>(nullptr))
{
    calendar_->SetParent(this);
    calendar_->OnClick = TNotifyEvent(this, &TZevDBCalendarCombo::calendarClick);
    SetPopupControl(calendar_);
    // The short interval lets the mouse press that started the timer finish before the popup is
    // shown again.
    reopenTimer_->SetInterval(1);
    reopenTimer_->SetEnabled(false);
    reopenTimer_->OnTimer = TNotifyEvent(this, &TZevDBCalendarCombo::showPopupTimer);
}

TZevDBCalendarCombo::~TZevDBCalendarCombo()
{
    // The popup is hidden while the calendar still exists, and the timer goes next so that it
    // cannot show it again. The base then forgets the control and the click handler is cleared
    // before the calendar is freed.
    HidePopupForDestroy();
    reopenTimer_.reset();
    SetPopupControl(nullptr);
    calendar_->OnClick = {};
    Free(calendar_);
}

void TZevDBCalendarCombo::SetDateFormat(TDTDateFormat value)
{
    dateFormat_ = value;
    DataChange(this);
}

void TZevDBCalendarCombo::SetShowWeek(bool value)
{
    showWeek_ = value;
    DataChange(this);
}

void TZevDBCalendarCombo::SetMinDate(TDateTime value)
{
    minDate_ = value;
    // Day 0 means no bound and is passed on as a null QDate. The bound is also kept in minDate_,
    // because inRange checks typed dates, which do not pass through the calendar.
    calendar_->SetMinDate(dayOf(value) == 0 ? QDate() : toQDate(value));
}

void TZevDBCalendarCombo::SetMaxDate(TDateTime value)
{
    maxDate_ = value;
    calendar_->SetMaxDate(dayOf(value) == 0 ? QDate() : toQDate(value));
}

// Compares whole days, so times do not matter. With bounds on days 100 and 200, day 100 is in
// range normally but not when strict, which leaves out the bounds themselves.
bool TZevDBCalendarCombo::inRange(TDateTime date, bool strict) const
{
    const int day = dayOf(date), minDay = dayOf(minDate_), maxDay = dayOf(maxDate_);
    // A bound of 0 leaves its side open.
    if (minDay != 0 && (strict ? day <= minDay : day < minDay)) return false;
    if (maxDay != 0 && (strict ? day >= maxDay : day > maxDay)) return false;
    return true;
}

QString TZevDBCalendarCombo::WeekDate(int dayOfWeek)
{
    static const char* const kDays[] = {"日", "一", "二", "三", "四", "五", "六"};
    // Day 1 is Sunday, matching DayOfWeek, and any number outside 1 to 7 gives an empty text.
    if (dayOfWeek < 1 || dayOfWeek > 7) return {};
    return QString::fromUtf8(kDays[dayOfWeek - 1]);
}

QString TZevDBCalendarCombo::shortText() const
{
    TField* field = DataLink()->Field();
    if (!field || field->IsNull()) return {};
    return QString::fromStdString(DateToStr(field->AsDateTime()));
}

void TZevDBCalendarCombo::RefreshText()
{
    TField* field = DataLink()->Field();
    if (!field || field->IsNull()) {
        SetText(QString());
        return;
    }
    const TDateTime date = field->AsDateTime();
    TCustomForm* form = GetParentForm(this);
    const bool active = form && form->ActiveControl() == this;
    // The long form is for reading. While the combo is the form's active control the short form is
    // shown, the kind of text EditDate parses back.
    if (dateFormat_ == dfLong && !active) {
        QString text = QString::fromStdString(FormatDateTime(kLongDateFormat, date));
        if (showWeek_) text += QString::fromUtf8(kWeekPrefix) + WeekDate(DayOfWeek(date));
        SetText(text);
    } else {
        SetText(QString::fromStdString(DateToStr(date)));
    }
}

void TZevDBCalendarCombo::DataChange(TObject*)
{
    if (!CheckLink(false)) {
        SetText(QString());
        return;
    }
    // Unbound, the check passes without a field: nothing to show.
    TField* field = DataLink()->Field();
    // wasNull_ and oldDate_ record the field as last shown. A null leaves oldDate_ at its earlier
    // value, so it counts only while wasNull_ is false; calendarClick and KeyDown both test that.
    wasNull_ = !field || field->IsNull();
    if (!wasNull_) oldDate_ = field->AsDateTime();
    RefreshText();
}

void TZevDBCalendarCombo::ValidateError()
{
    if (OnDateError) OnDateError(this);
}

// Returns false when there is no field or the text is not a date, and leaves the field alone. A
// date out of range counts as handled: the field's own text comes back, OnOutDateRange fires and
// the result is true.
bool TZevDBCalendarCombo::EditDate()
{
    TField* field = DataLink()->Field();
    if (!field) return false;
    const QString text = Text().trimmed();
    if (text.isEmpty()) {
        field->Clear();
        return true;
    }
    TDateTime date;
    if (!TryStrToDate(text.toStdString(), date)) return false;
    if (inRange(date, false)) {
        Variant value(date);
        if (OnModify) OnModify(this, field->Value(), value);
        // The field takes whatever value holds after OnModify, so a handler can put another date
        // in place of the typed one.
        field->SetAsDateTime(value.ToDateTime());
    } else {
        RefreshText();
        if (OnOutDateRange) OnOutDateRange(this);
    }
    return true;
}

void TZevDBCalendarCombo::ButtonMouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)
{
    TCustomZevDBCombo::ButtonMouseDown(sender, button, shift, x, y);
    if (button != mbLeft) return;
    // A press on the button while the calendar is open closes it and goes no further, so the
    // button works as a toggle.
    if (PopupVisible()) {
        HidePopup();
        return;
    }
    TCustomZevDBCombo::CheckLink(true);
    // Unbound there is no field to ask: the date stays editable.
    TField* field = DataLink()->Field();
    if (field && field->ReadOnly()) {
        SetReadOnly(true);
        return;
    }
    SetReadOnly(false);
    ShowPopup(0, 0);
}

void TZevDBCalendarCombo::ShowPopup(int gapBelow, int gapAbove)
{
    // While the reopen timer is enabled the calendar keeps the month just chosen. Otherwise the
    // field's date is preferred, then today, then a bound: with an upper bound on day 200 and
    // today on day 300 it opens on 200, and with just a lower bound on day 400 it opens on 400.
    if (!reopenTimer_->Enabled()) {
        TField* field = TCustomZevDBCombo::CheckLink(false) ? DataLink()->Field() : nullptr;
        const TDateTime now = Now();
        TDateTime date = maxDate_;
        if (field && !field->IsNull() && inRange(field->AsDateTime(), true)) date = field->AsDateTime();
        else if (inRange(now, false)) date = now;
        else if (dayOf(maxDate_) == 0) date = minDate_;  // only a lower bound, and today lies before it
        calendar_->SetDate(toQDate(date));
    }
    TCustomZevDBCombo::ShowPopup(gapBelow, gapAbove);
}

void TZevDBCalendarCombo::showPopupTimer(TObject*)
{
    // The timer must still be enabled during this call, since ShowPopup takes that as the sign to
    // leave the calendar's date alone. Disabling it afterwards makes it fire once.
    ShowPopup(0, 0);
    reopenTimer_->SetEnabled(false);
}

// Besides telling whether a press at p leaves the popup open, this records where the press fell.
// calendarClick relies on titleClick_ to ignore clicks from the title, and a press on the month
// button sets reopenPending_ for the next press outside the title.
bool TZevDBCalendarCombo::PopupKeepsPoint(TPoint p)
{
    const TRect title = calendar_->TitleRect();
    if (title.Contains(p)) {
        titleClick_ = true;
        if (calendar_->MonthButtonRect().Contains(p)) reopenPending_ = true;
        return true;
    }
    titleClick_ = false;
    if (reopenPending_) {
        // The press ends the month menu's choice: the calendar is shown again at its month.
        reopenPending_ = false;
        reopenTimer_->SetEnabled(true);
        return true;
    }
    TRect body = calendar_->BoundsRect();
    body.Top = title.Bottom;
    return body.Contains(p) || WindowRect().Contains(p);
}

void TZevDBCalendarCombo::calendarClick(TObject*)
{
    if (titleClick_) return;
    TField* field = DataLink()->Field();
    TDataSet* ds = DataLink()->DataSet();
    const TDateTime chosen = fromQDate(calendar_->Date());
    const bool inserting = ds && ds->State() == dsInsert;
    // Picking the date already stored closes the calendar without putting the dataset into edit
    // mode. In a record being inserted the choice is written even when the day is the same.
    if (!inserting && !wasNull_ && dayOf(chosen) == dayOf(oldDate_)) {
        HidePopup();
        return;
    }
    // The value is written when the dataset accepts editing. If it refuses, the field keeps its
    // value and the calendar closes all the same.
    if (TCustomZevDBCombo::CheckLink(true) && DataLink()->Edit()) {
        Variant value(chosen);
        if (OnModify) OnModify(this, field->Value(), value);
        field->SetAsDateTime(value.ToDateTime());
    }
    HidePopup();
}

void TZevDBCalendarCombo::KeyDown(TKey& key, TShiftState shift)
{
    TCustomZevDBCombo::KeyDown(key, shift);
    TField* field = DataLink()->Field();
    if (!field) return;
    SetReadOnly(field->ReadOnly());
    if (!field->ReadOnly()) {
        const bool digit = (key >= '0' && key <= '9') || (key >= VK_NUMPAD0 && key <= VK_NUMPAD9);
        // Keys that change the text put the dataset into edit mode first. Moving the caret does
        // not, so looking through a date leaves the record unedited.
        if (key == VK_BACK || key == VK_DELETE || digit) DataLink()->Edit();
    } else if (!wasNull_) {
        SetText(QString::fromStdString(DateToStr(oldDate_)));
    }
}

void TZevDBCalendarCombo::KeyUp(TKey& key, TShiftState shift)
{
    TCustomZevDBCombo::KeyUp(key, shift);
    // Any key released in an editable combo sets this, arrows included. CM_EXIT therefore also
    // asks whether the dataset is being edited before it stores the text.
    if (!ReadOnly()) keyEdited_ = true;
}

void TZevDBCalendarCombo::Dispatch(TMessage& m)
{
    switch (m.Msg) {
    case CM_ENTER:
        // The short text is set directly, because RefreshText would choose the form by the active
        // control, which need not be this combo yet.
        SetText(shortText());
        TCustomZevDBCombo::Dispatch(m);
        return;
    case CM_EXIT:
        if (IsMasked()) ValidateEdit();
        TCustomZevDBCombo::Dispatch(m);
        if (keyEdited_) {
            // The flag is cleared before EditDate runs, so an error raised while storing does not
            // leave it set for the next exit.
            keyEdited_ = false;
            if (DataLink()->Editing()) EditDate();
        }
        SetEditMask(QString());
        // Shows the field's stored value again after the mask is gone, in the long form where that
        // applies. Text that EditDate could not read is replaced here.
        RefreshText();
        return;
    default: TCustomZevDBCombo::Dispatch(m); return;
    }
}

}  // namespace controls
