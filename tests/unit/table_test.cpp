/*
 * Renders lists of records with get_table and compares the whole text, trailing blanks included.
 * The arguments after the columns are the header texts, the strip switch, the sort key and the
 * descending switch. Failures take two ways: an unknown column comes back as a message in place of
 * the table, while values that cannot be ordered, a missing sort key and a row that is no record
 * throw.
 */
#include "lib/table.hpp"

#include <gtest/gtest.h>

#include "lib/error.hpp"

using lib::List;
using lib::Map;
using lib::Value;
using lib::base::get_table;

namespace {

// The blanks around web01 show whether cells are stripped, and the integer counts whether the
// caller's values keep their type.
List hosts() {
    return {Map{{"host", " web01 "}, {"svc", "disk"}, {"cnt", 7}},
            Map{{"host", "db"}, {"svc", "load average"}, {"cnt", 12}}};
}

const std::vector<std::string> COLS{"host", "svc", "cnt"};

}  // namespace

TEST(GetTable, HeaderDividerAndPaddedCells) {
    // A column is as wide as its longest cell or header, followed by one blank: "load average"
    // sets 12 for the second column. "Cnt" makes the last one 3 wide, and without a header it
    // shrinks to 2.
    EXPECT_EQ(get_table(hosts(), COLS, {"Host", "Service", "Cnt"}),
              "Host  ! Service      ! Cnt \n"
              "------+--------------+-----\n"
              "web01 ! disk         ! 7   \n"
              "db    ! load average ! 12  \n");
    // without a header the widths come from the data alone
    EXPECT_EQ(get_table(hosts(), COLS),
              "web01 ! disk         ! 7  \n"
              "db    ! load average ! 12 \n");
}

TEST(GetTable, EmptyDataGivesEmptyText) {
    EXPECT_EQ(get_table({}, COLS), "");
    // Header and sort key make no difference: without rows not even the header is printed.
    EXPECT_EQ(get_table({}, COLS, {"Host", "Service", "Cnt"}, true, "cnt", true), "");
}

TEST(GetTable, UnknownColumn) {
    // a header shorter than the columns lacks the later keys
    EXPECT_EQ(get_table(hosts(), COLS, {"Host"}), "Unknown column \"svc\"");
    EXPECT_EQ(get_table(hosts(), {"host", "state"}), "Unknown column \"state\"");
    // One row without the key is enough for the message to replace the whole table.
    List rows = hosts();
    rows.push_back(Map{{"host", "x"}, {"svc", "y"}});
    EXPECT_EQ(get_table(rows, COLS), "Unknown column \"cnt\"");
    // surplus header texts are ignored
    EXPECT_EQ(get_table(hosts(), {"host"}, {"Host", "Service", "Cnt"}), "Host  \n------\nweb01 \ndb    \n");
}

TEST(GetTable, WidthsFromHeaderAndEmptyColumns) {
    // The three blanks strip to nothing, so column b has width 0 and only the blank after the cell
    // is left.
    List rows{Map{{"a", "x"}, {"b", ""}}, Map{{"a", "yy"}, {"b", "   "}}};
    EXPECT_EQ(get_table(rows, {"a", "b"}, {"Longer", ""}),
              "Longer !  \n"
              "-------+--\n"
              "x      !  \n"
              "yy     !  \n");
    EXPECT_EQ(get_table(rows, {"b"}), " \n \n");
}

TEST(GetTable, StripOffKeepsBlanks) {
    List rows{Map{{"a", " x "}, {"b", 1}}};
    // Unstripped, " x " counts as three characters wide.
    EXPECT_EQ(get_table(rows, {"a", "b"}, {}, false), " x  ! 1 \n");
    // Unicode white space goes when stripping: no-break space and ideographic space
    List wide{Map{{"a", "\u00a0x\u3000"}, {"b", 1}}};
    EXPECT_EQ(get_table(wide, {"a", "b"}), "x ! 1 \n");
}

TEST(GetTable, PadsByCodePoints) {
    // ü is two bytes, each CJK character three (wide characters count one), \xff is a carried byte
    List rows{Map{{"name", "Zürich"}, {"n", 1}}, Map{{"name", "日本"}, {"n", 2}}, Map{{"name", "a\xff"}, {"n", 3}},
              Map{{"name", "\xe2\x82"}, {"n", 4}}};
    // The name column is six wide because of Zürich. 日本 counts two, so four blanks pad it and a
    // fifth ends the cell. The two bytes of the cut-off sequence \xe2\x82 count one each.
    EXPECT_EQ(get_table(rows, {"name", "n"}, {"Name", "N"}),
              "Name   ! N \n"
              "-------+---\n"
              "Zürich ! 1 \n"
              "日本     ! 2 \n"
              "a\xff     ! 3 \n"
              "\xe2\x82     ! 4 \n");
}

TEST(GetTable, CellTextForms) {
    lib::DateTime naive{2024, 3, 8, 9, 5, 7, 0, std::nullopt};
    // The offset is in seconds: -19800 prints as -05:30. The 1500 microseconds print as six
    // digits, and a zero fraction, as in the naive time, is left out.
    lib::DateTime aware{2024, 3, 8, 9, 5, 7, 1500, -(5 * 3600 + 30 * 60)};
    List rows{Map{{"v", 7.5}, {"t", naive}}, Map{{"v", 12.0}, {"t", aware}}, Map{{"v", -3}, {"t", "x"}}};
    EXPECT_EQ(get_table(rows, {"v", "t"}),
              "7.5  ! 2024-03-08 09:05:07              \n"
              "12.0 ! 2024-03-08 09:05:07.001500-05:30 \n"
              "-3   ! x                                \n");
}

TEST(GetTable, OneColumn) {
    List rows{Map{{"a", "x"}}, Map{{"a", "yyy"}}};
    EXPECT_EQ(get_table(rows, {"a"}, {"A"}), "A   \n----\nx   \nyyy \n");
}

TEST(GetTable, SortIsNumericAndStableBothWays) {
    List rows{Map{{"h", "a"}, {"c", 7}}, Map{{"h", "b"}, {"c", 12}}, Map{{"h", "c"}, {"c", 7.0}},
              Map{{"h", "d"}, {"c", 2.5}}, Map{{"h", "e"}, {"c", true}}};
    // 7 and 7.0 compare equal, so a stays before c in both directions; simply reversing the
    // ascending result would swap them. True sorts as 1, below 2.5.
    EXPECT_EQ(get_table(rows, {"h", "c"}, {}, true, "c", true),
              "b ! 12   \n"
              "a ! 7    \n"
              "c ! 7.0  \n"
              "d ! 2.5  \n"
              "e ! True \n");
    EXPECT_EQ(get_table(rows, {"h", "c"}, {}, true, "c", false),
              "e ! True \n"
              "d ! 2.5  \n"
              "a ! 7    \n"
              "c ! 7.0  \n"
              "b ! 12   \n");
    // the sort key need not be a shown column, and the header stays on top
    EXPECT_EQ(get_table(rows, {"h"}, {"H"}, true, "c", true), "H \n--\nb \na \nc \nd \ne \n");
}

TEST(GetTable, SortsTextByCodePointAndTimesByInstant) {
    // carried \xc0 is U+DCC0, above é; carried \xf5 is U+DCF5, below U+10000
    List rows{Map{{"k", "\xf0\x90\x80\x80"}}, Map{{"k", "\xc0"}}, Map{{"k", "é"}}, Map{{"k", "\xf5"}},
              Map{{"k", "Z"}}, Map{{"k", "a"}}};
    // Plain byte order would differ twice: \xc0 would come before é (c3 a9), and \xf5 after the
    // four-byte character that starts with f0.
    EXPECT_EQ(get_table(rows, {"k"}, {}, true, "k"), "Z \na \né \n\xc0 \n\xf5 \n\xf0\x90\x80\x80 \n");

    // 10:00+02:00 is 08:00 UTC, earlier than 09:00+00:00
    List times{Map{{"t", lib::DateTime{2024, 1, 1, 9, 0, 0, 0, 0}}, {"n", 1}},
               Map{{"t", lib::DateTime{2024, 1, 1, 10, 0, 0, 0, 7200}}, {"n", 2}}};
    EXPECT_EQ(get_table(times, {"n"}, {}, true, "t"), "2 \n1 \n");
}

TEST(GetTable, SortFailuresRaise) {
    // A number and a text have no common order; the same holds below for a number and none, and
    // for times with and without an offset.
    List mixed{Map{{"c", 1}}, Map{{"c", "2"}}};
    EXPECT_THROW(get_table(mixed, {"c"}, {}, true, "c"), lib::TypeError);
    List absent{Map{{"c", 1}}, Map{{"c", lib::none}}};
    EXPECT_THROW(get_table(absent, {"c"}, {}, true, "c"), lib::TypeError);
    List naive_and_aware{Map{{"c", lib::DateTime{}}}, Map{{"c", lib::DateTime{2024, 1, 1, 0, 0, 0, 0, 0}}}};
    EXPECT_THROW(get_table(naive_and_aware, {"c"}, {}, true, "c"), lib::TypeError);
    // a row without the sort key raises even when it is the only one
    EXPECT_THROW(get_table(List{Map{{"c", 1}}}, {"c"}, {}, true, "x"), lib::KeyError);
}

TEST(GetTable, RowThatIsNoRecordRaises) {
    // The second entry is plain text. It raises with and without sorting, even though the first
    // row is fine.
    List rows{Map{{"c", 1}}, Value("c")};
    EXPECT_THROW(get_table(rows, {"c"}), lib::TypeError);
    EXPECT_THROW(get_table(rows, {"c"}, {}, true, "c"), lib::TypeError);
}

TEST(GetTable, LeavesCallersRecordsAlone) {
    List rows = hosts();
    const List before = rows;
    get_table(rows, COLS, {"Host", "Service", "Cnt"});
    get_table(rows, COLS, {"Host", "Service", "Cnt"}, true, "cnt", true);
    // The path that ends in the unknown-column message must leave the rows untouched as well.
    get_table(rows, {"host", "missing"});
    ASSERT_EQ(rows.size(), before.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], before[i]);
        // Building the cell text must not turn the stored number into text, nor may stripping
        // reach the stored host name.
        EXPECT_TRUE(rows[i].at("cnt").is_int());
        EXPECT_EQ(rows[0].at("host").as_text(), " web01 ");
    }
}
