// The calendar combo on a client dataset's date field: long and short texts, typed dates and
// their range, the calendar popup with its title band and month menu.
#include <QCalendarWidget>
#include <QSpinBox>
#include <QTableView>

#include "ControlFormTest.h"
#include "controls/ZevDBCtrls.h"
#include "platform/core/DateUtils.h"
#include "platform/ui/Hooks.h"

using namespace vcl;
using namespace controls;
using ctltest::ClickAt;
using ctltest::PressDropButton;

// Fixture that ties a calendar combo to the date field D of a two-record client dataset and places
// a plain edit beside it. The tests work the combo as a user would: TypeAndLeave types a date and
// moves the focus to the plain edit, which makes the combo take the text over, while DayCell finds
// the point to click in the open calendar. The results are then read from the dataset's state, the
// field's value, the combo's text and whether the popup is still shown. Tests that put the dataset
// into edit or insert mode and go on need their own Post or Cancel.
class CalendarCombo : public ctltest::FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        TClientDataSet& ds = *t.DataSet;
        ds.FieldDefs().Add("ID", ftInteger);
        ds.FieldDefs().Add("D", ftDateTime);
        ds.CreateDataSet();
        ds.AppendRecord({1, EncodeDate(2007, 10, 15)});
        // The second record has no date, so moving to it with Next gives the null case.
        ds.AppendRecord({2, Variant::Null()});
        // AppendRecord leaves the cursor on the last record; the tests start from the dated one.
        ds.First();
        combo = Place<TZevDBCalendarCombo>(10, 10, 220, 24);
        combo->SetName("Date1");
        combo->SetDataSource(t.Source.get());
        combo->SetDataField("D");
        other = Place<TEdit>(10, 250, 100, 24);
    }
    void TearDown() override
    {
        // The popup is closed before the base tears down, and the check at the end then proves
        // that closing left no popup hook behind.
        combo->HidePopup();
        FormTest::TearDown();
        EXPECT_FALSE(PopupHooksInstalled());
    }
    TField* Field() const { return t.DataSet->FieldByName("D"); }
    // Types text over the whole text and leaves the combo.
    void TypeAndLeave(const char* text)
    {
        combo->SetFocus();
        combo->SelectAll();
        // The old text is removed with a key of its own, because typing an empty string sends no
        // keys and would leave the selected text standing.
        QTest::keyClick(combo->Widget(), Qt::Key_Delete);
        QTest::keyClicks(combo->Widget(), text);
        // Moving the focus is what commits: the combo checks and writes its text when it is left.
        other->SetFocus();
        QApplication::processEvents();
    }
    // The centre of the calendar's cell for day (of the month shown), in the calendar's client
    // coordinates.
    QPoint DayCell(int day) const
    {
        auto* cal = dynamic_cast<QCalendarWidget*>(combo->Calendar()->Widget());
        auto* view = cal->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        // Row 0 of Qt's calendar grid holds the weekday names, so the weeks start at row 1.
        for (int row = 1; row < view->model()->rowCount(); ++row) {
            for (int col = 0; col < view->model()->columnCount(); ++col) {
                const QModelIndex i = view->model()->index(row, col);
                const int d = i.data().toInt();
                // The grid also shows days of the neighbouring months, so one number can occur
                // twice. A number above 20 in the first two rows belongs to the month before (a 30
                // in row 1), and one below 15 from row 5 on to the month after (a 4 in row 6).
                if (d == day && !(row <= 2 && d > 20) && !(row >= 5 && d < 15))
                    return view->viewport()->mapTo(cal, view->visualRect(i).center());
            }
        }
        // This failure does not stop the test; the caller goes on with the null point returned
        // here.
        ADD_FAILURE() << "no cell for " << day;
        return {};
    }
    QPoint ScreenToCalendar(const TRect& screen) const
    {
        const TPoint o = combo->Calendar()->ClientToScreen(TPoint(0, 0));
        return QPoint((screen.Left + screen.Right) / 2 - o.X, (screen.Top + screen.Bottom) / 2 - o.Y);
    }

    ctltest::TestTable t;
    TZevDBCalendarCombo* combo = nullptr;
    TEdit* other = nullptr;
};

TEST_F(CalendarCombo, LongFormWithTheWeekdayUnfocusedShortFormFocused)
{
    combo->SetDateFormat(dfLong);
    combo->SetShowWeek(true);
    ShowActive();
    other->SetFocus();
    EXPECT_EQ(combo->Text(), QString::fromUtf8("2007年10月15日 星期一"));
    combo->SetFocus();
    EXPECT_EQ(combo->Text(), "2007-10-15");
    other->SetFocus();
    EXPECT_EQ(combo->Text(), QString::fromUtf8("2007年10月15日 星期一"));
    // Changing a setting while the combo is unfocused must rewrite the text at once, without a
    // focus change or a move in the dataset.
    combo->SetShowWeek(false);
    EXPECT_EQ(combo->Text(), QString::fromUtf8("2007年10月15日"));
    combo->SetDateFormat(dfShort);
    EXPECT_EQ(combo->Text(), "2007-10-15");
    t.DataSet->Next();
    EXPECT_EQ(combo->Text(), "") << "a null date";
    const char* days[] = {"日", "一", "二", "三", "四", "五", "六"};
    // WeekDate counts from 1 for Sunday, so 2 gives 一, the same Monday sign as in the long text
    // above.
    for (int d = 1; d <= 7; ++d) EXPECT_EQ(TZevDBCalendarCombo::WeekDate(d), QString::fromUtf8(days[d - 1]));
}

TEST_F(CalendarCombo, TypedDatesInRangeAreWrittenOthersCallOnOutDateRange)
{
    // The bound itself still counts as inside: 2007-12-31 is accepted below and 2008-01-01 is not.
    // No lower bound is set yet.
    combo->SetMaxDate(EncodeDate(2007, 12, 31));
    int outOfRange = 0;
    combo->OnOutDateRange = [&](TObject*) { ++outOfRange; };
    std::vector<std::string> modified;
    combo->OnModify = [&](TObject*, const Variant& oldData, Variant& newData) {
        // Each change is noted as "old>new"; a null old value gets a word of its own because it
        // has no date to format.
        modified.push_back((oldData.IsNull() ? std::string("null") : DateToStr(oldData.ToDateTime())) + ">" +
                           DateToStr(newData.ToDateTime()));
    };
    ShowActive();
    TypeAndLeave("2007-12-31");
    // Leaving writes the field but does not post, so the dataset stays in edit mode.
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2007-12-31");
    EXPECT_EQ(modified, std::vector<std::string>{"2007-10-15>2007-12-31"});
    TypeAndLeave("2008-01-01");
    EXPECT_EQ(outOfRange, 1);
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2007-12-31");
    EXPECT_EQ(combo->Text(), "2007-12-31") << "the text shows the field again";
    TypeAndLeave("2007-13-45");
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2007-12-31") << "no date: nothing written";
    // The count stays at 1: the event is for real dates beyond a bound, not for text that is no
    // date.
    EXPECT_EQ(outOfRange, 1);
    // An empty text clears the field.
    TypeAndLeave("");
    EXPECT_TRUE(Field()->IsNull());
    EXPECT_EQ(combo->Text(), "");
    // 0 bounds leave both sides open.
    combo->SetMaxDate(0);
    TypeAndLeave("1900-02-03");
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "1900-02-03");
    combo->SetMinDate(EncodeDate(2000, 1, 1));
    TypeAndLeave("1999-12-31");
    // Only the lower bound is set now, so 1999-12-31 raises the count from 1 to 2, while
    // 2999-12-31 is still accepted afterwards.
    EXPECT_EQ(outOfRange, 2);
    TypeAndLeave("2999-12-31");
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2999-12-31");
}

TEST_F(CalendarCombo, AnIncompleteMaskCallsOnDateErrorInsteadOfRaising)
{
    int errors = 0;
    combo->OnDateError = [&](TObject*) { ++errors; };
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    ShowActive();
    combo->SetFocus();
    // The mask is set once the combo has the focus, since leaving clears it again. Each 0 in it
    // demands a digit.
    combo->SetEditMask("0000-00-00;1;_");
    combo->SelectAll();
    QTest::keyClick(combo->Widget(), Qt::Key_Delete);
    // Four of the eight digits are given: the year is complete, month and day stay blank, and so
    // the mask is not satisfied on leaving.
    QTest::keyClicks(combo->Widget(), "2007");
    other->SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(combo->EditMask().isEmpty()) << "the mask is cleared on leaving";
}

TEST_F(CalendarCombo, AChosenDateIsWrittenAndClosesTheSameDateOnlyCloses)
{
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    EXPECT_EQ(combo->Calendar()->Date(), QDate(2007, 10, 15)) << "opens at the field's date";
    ClickAt(combo->Calendar(), DayCell(15));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(t.DataSet->State(), dsBrowse) << "the same date only closes";

    PressDropButton(combo);
    ClickAt(combo->Calendar(), DayCell(20));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(t.DataSet->State(), dsEdit);
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2007-10-20");
    // Posting returns the dataset to browse mode and makes 2007-10-20 the stored date for the
    // insert case.
    t.DataSet->Post();

    // While inserting, the same date is written too.
    t.DataSet->Insert();
    // The new record gets the date that is clicked next, so the click chooses the date already
    // there.
    Field()->SetAsDateTime(EncodeDate(2007, 10, 20));
    PressDropButton(combo);
    ClickAt(combo->Calendar(), DayCell(20));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(DateToStr(Field()->AsDateTime()), "2007-10-20");
    EXPECT_EQ(t.DataSet->State(), dsInsert);
    t.DataSet->Cancel();
}

TEST_F(CalendarCombo, MonthChangesKeepItOpenAndTheMonthMenuReopensAtItsMonth)
{
    ShowActive();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    auto* cal = dynamic_cast<QCalendarWidget*>(combo->Calendar()->Widget());
    // Qt gives the parts of its calendar these object names; the lookup depends on them, hence the
    // null check that follows.
    QWidget* next = cal->findChild<QWidget*>(QStringLiteral("qt_calendar_nextmonth"));
    ASSERT_NE(next, nullptr);
    ClickAt(combo->Calendar(), next->mapTo(cal, next->rect().center()));
    EXPECT_TRUE(combo->PopupVisible());
    EXPECT_EQ(cal->monthShown(), 11);
    EXPECT_EQ(t.DataSet->State(), dsBrowse) << "a title press chooses nothing";

    // The month button arms the re-open; the next press outside the title (on the menu's
    // window) starts it instead of closing, and the calendar comes back at its month.
    const TRect month = combo->Calendar()->MonthButtonRect();
    ASSERT_GT(month.Width(), 0);
    // Asking is not free of effects: a point on the month button arms the re-open, so the order of
    // these two calls matters.
    EXPECT_TRUE(combo->PopupKeepsPoint(TPoint(month.Left + 2, month.Top + 2)));
    const TRect body = combo->Calendar()->BoundsRect();
    // The point lies 50 pixels left of and below the calendar, clear of both title and days; it is
    // kept only because of the arming.
    EXPECT_TRUE(combo->PopupKeepsPoint(TPoint(body.Left - 50, body.Bottom + 50)));
    EXPECT_TRUE(combo->ReopenTimer()->Enabled());
    // The timer switching itself off marks the end of the re-open; the wait gives it up to five
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !combo->ReopenTimer()->Enabled(); }, 5000));
    EXPECT_TRUE(combo->PopupVisible());
    EXPECT_EQ(cal->monthShown(), 11) << "the month it showed";
    // Without the arming, that press closes.
    EXPECT_FALSE(combo->PopupKeepsPoint(TPoint(body.Left - 50, body.Bottom + 50)));
}

TEST_F(CalendarCombo, TheYearButtonOpensAnEditorThatTakesTheTypedYear)
{
    ShowActive();
    combo->SetFocus();
    PressDropButton(combo);
    ASSERT_TRUE(combo->PopupVisible());
    auto* cal = dynamic_cast<QCalendarWidget*>(combo->Calendar()->Widget());
    QWidget* yearButton = cal->findChild<QWidget*>(QStringLiteral("qt_calendar_yearbutton"));
    auto* yearEdit = cal->findChild<QSpinBox*>(QStringLiteral("qt_calendar_yearedit"));
    ASSERT_TRUE(yearButton && yearEdit);
    auto openYear = [&] {
        ClickAt(combo->Calendar(), yearButton->mapTo(cal, yearButton->rect().center()));
        QApplication::processEvents();
        EXPECT_TRUE(combo->PopupVisible());
        EXPECT_TRUE(yearEdit->isVisible()) << "the year editor over the button";
    };
    // The keyboard stays with the combo's edit; what is typed there goes to the year.
    openYear();
    EXPECT_TRUE(combo->Focused());
    // The keys are sent to the combo's own widget, not to the year editor, which shows that the
    // combo passes them on.
    QTest::keyClicks(combo->Widget(), "2009");
    QTest::keyClick(combo->Widget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(cal->yearShown(), 2009);
    EXPECT_EQ(cal->monthShown(), 10);
    EXPECT_FALSE(yearEdit->isVisible());
    EXPECT_EQ(combo->Text(), "2007-10-15") << "nothing typed into the date";
    EXPECT_TRUE(combo->PopupVisible());

    // Esc drops what was typed; a press on a day takes it and chooses the day under the
    // press in the month of that year.
    openYear();
    QTest::keyClicks(combo->Widget(), "1999");
    QTest::keyClick(combo->Widget(), Qt::Key_Escape);
    EXPECT_FALSE(yearEdit->isVisible());
    EXPECT_EQ(cal->yearShown(), 2009);
    openYear();
    QTest::keyClicks(combo->Widget(), "2011");
    // The point is worked out while the grid still shows October 2009; the press first takes 2011
    // and then chooses what lies there. With weeks starting on Sunday or Monday, the cell of
    // Tuesday the 20th then holds Tuesday the 18th, so only year and month are compared.
    ClickAt(combo->Calendar(), DayCell(20));
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_EQ(DateToStr(Field()->AsDateTime()).substr(0, 8), "2011-10-");
    t.DataSet->Cancel();
}

TEST_F(CalendarCombo, TheOpeningDateKeepsWithinTheBounds)
{
    ShowActive();
    const TDateTime today = Date();
    // The lower bound equals the field's date. Being on the bound is not enough for the opening
    // date, so today, which lies between the bounds, is taken.
    combo->SetMinDate(EncodeDate(2007, 10, 15));
    combo->SetMaxDate(today + 10);
    PressDropButton(combo);
    EXPECT_EQ(combo->Calendar()->Date(), QDate::currentDate()) << "the field's date is not strictly inside";
    combo->HidePopup();
    // The bounds are now today + 5 and today + 10, which leaves both the field's date and today
    // outside.
    combo->SetMinDate(today + 5);
    PressDropButton(combo);
    EXPECT_EQ(combo->Calendar()->Date(), QDate::currentDate().addDays(10)) << "today before MinDate: MaxDate";
    combo->HidePopup();
    combo->SetMaxDate(0);
    PressDropButton(combo);
    EXPECT_EQ(combo->Calendar()->Date(), QDate::currentDate().addDays(5)) << "no upper bound: MinDate";
    combo->HidePopup();
    combo->SetMinDate(0);
    PressDropButton(combo);
    EXPECT_EQ(combo->Calendar()->Date(), QDate(2007, 10, 15)) << "open both sides: the field's date";
}

TEST_F(CalendarCombo, AnUnboundComboOpensItsCalendarAndStaysEditable)
{
    auto* unbound = Place<TZevDBCalendarCombo>(10, 50, 220, 24);
    // Without a data source, a bound combo would fail its link check on opening; unbound mode
    // skips that check.
    unbound->SetComboDBMode(cdmUnBind);
    unbound->SetDateFormat(dfLong);  // a data change without a field
    EXPECT_EQ(unbound->Text(), "");
    ShowActive();
    PressDropButton(unbound);
    EXPECT_TRUE(unbound->PopupVisible());
    EXPECT_FALSE(unbound->ReadOnly());
    unbound->HidePopup();
    unbound->SetFocus();
    QTest::keyClicks(unbound->Widget(), "2024");
    EXPECT_EQ(unbound->Text(), "2024");
}

TEST_F(CalendarCombo, AReadOnlyFieldOpensNothing)
{
    Field()->SetReadOnly(true);
    ShowActive();
    PressDropButton(combo);
    EXPECT_FALSE(combo->PopupVisible());
    EXPECT_TRUE(combo->ReadOnly());
    // A link error is reported by the button.
    combo->SetDataField("");
    std::vector<std::string> reported;
    Application->OnException = [&](TObject*, const Exception& e) { reported.push_back(e.Message()); };
    PressDropButton(combo);
    // The test must stop here if nothing was reported, because the next line reads the first
    // entry.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "请与本软件技术支持联系!错误信息:Date1的DataField属性还没设置!");
}
