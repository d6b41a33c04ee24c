#include <gtest/gtest.h>

#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/date.h"
#include "text-processing/itn/en/time.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

TEST(DateClass, WritesDates) {
  expect_cases(date::parse, {
                                {"january fifth twenty twenty four", "january 5 2024"},
                                {"January fifth", "January 5"},
                                {"january fifth", "january 5"},
                                {"the fifth of january", "5 january"},
                                {"the first of june nineteen oh five", "1 june 1905"},
                                {"the fortieth of may", "40 may"},
                                {"the fifth of January", "5 January"},
                                {"the fifth of june apples", kDeclined},
                                {"january twenty twenty four", "january 2024"},
                                {"nineteen nineties", "1990s"},
                                {"nineties", "90s"},
                                {"eighties", "80s"},
                                {"eighteen eighties", "1880s"},
                                {"twenty twenties", "2020s"},
                                {"twenty one twenties", "2120s"},
                                {"the eighties", kDeclined},
                                {"first quarter of twenty twenty four", "Q1 2024"},
                                {"second quarter of two thousand and one", "Q2 2001"},
                                {"third quarter of nineteen ninety nine", "Q3 1999"},
                                {"first quarter of", kDeclined},
                                {"five hundred b c", "500BC"},
                                {"nineteen ninety nine a d", "1999AD"},
                                {"twenty twenty b c", "2020BC"},
                                {"ten sixty six ad", "1066AD"},
                                {"ad", kDeclined},
                                {"nineteen eighty four", "1984"},
                                {"january twenty first twenty twenty four", "january 21 2024"},
                                {"january fifteen", "january 15"},
                                {"january fifteen twenty ten", "january 1530"},
                                {"january fifteen two thousand", "january 15 2000"},
                                {"january thirty two", kDeclined},
                                {"may", kDeclined},
                                {"mayday fifth", kDeclined},
                                {"eleven thirty", "1130"},
                                {"twenty twenty", kDeclined},
                                {"twenty forty", kDeclined},
                                {"twenty fifteen", "2015"},
                                {"nineteen eighty", "1980"},
                                {"twenty twenty four", "2024"},
                                {"two thousand", "2000"},
                                {"one thousand", "1000"},
                                {"two thousand twenty four", "2024"},
                                {"two thousand and and five", "2005"},
                                {"two thousand apples", kDeclined},
                                {"nineteen oh five", "1905"},
                                {"eleven hundred", kDeclined},
                                {"the first of may eleven hundred", "1 may 1100"},
                                {"nineteen", kDeclined},
                            });
}

TEST(TimeClass, WritesClockTimes) {
  expect_cases(time::parse, {
                                {"quarter past three", "03:15"},
                                {"half past seven p m", "07:30 p.m."},
                                {"three o'clock", "03:00"},
                                {"three oclock", "03:00"},
                                {"quarter to four", "03:45"},
                                {"ten minutes to four", "03:50"},
                                {"three thirty", "03:30"},
                                {"seven oh five", "07:05"},
                                {"nine a m", "09:00 a.m."},
                                {"nine AM", "09:00 A.M."},
                                {"nine PM", "09:00 P.M."},
                                {"nine A m", "09:00 a.m."},
                                {"eight in the evening", "08:00 p.m."},
                                {"six in the morning", "06:00 a.m."},
                                {"two in the afternoon", "02:00 p.m."},
                                {"five p m e s t", "05:00 p.m. est"},
                                {"meet at ten to three p m", "meet at 02:50 p.m."},
                                {"Meet at ten to three p m", "Meet at 02:50 p.m."},
                                {"twelve thirty a m", "12:30 a.m."},
                                {"quarter to one", "12:45"},
                                {"ten to one", "12:50"},
                                {"three p m GMT", "03:00 p.m. GMT"},
                                {"three p m g m t", "03:00 p.m. gmt"},
                                {"ten thirty", kDeclined},
                                {"ten thirty p m", "10:30 p.m."},
                                {"ten oh five", "10:05"},
                                {"eleven thirty p m", "11:30 p.m."},
                                {"three", kDeclined},
                                {"three p m", "03:00 p.m."},
                                {"ten to four to five", kDeclined},
                                {"seven forty five", "07:45"},
                                {"seven forty six hundred", kDeclined},
                                {"twenty five o'clock", "25:00"},
                                {"five best", kDeclined},
                                {"quarter past quarter past three", "03:15"},
                                {"quarter to apples", kDeclined},
                                {"seventy to four", "03:-10"},
                                {"thirteen p m", "13:00 p.m."},
                                {"twenty five p m", kDeclined},
                                {"apples", kDeclined},
                            });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
