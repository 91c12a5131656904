// Cookie dates: datetimes written as the IMF-fixdate of HTTP ("Sun, 06 Nov 1994 08:49:37 GMT")
// and read back.
#include "cookies.h"

#include "constants.h"
#include "errors.h"

#include <datetime.h>

#include <cstdio>
#include <cstring>

namespace skelvane::model {

// Writes a datetime as the fixed 29-character date of a cookie, and reads such text back.
// ready_dates has to succeed first, since it fills both PyDateTimeAPI and Datetime_type, which the
// two directions rely on. Writing checks the type, shifts the value to UTC and derives the weekday
// from a day count. Reading checks the layout, then the ranges, and only then builds an aware
// datetime. A null result means a Python exception is set, while text that is no such date gives
// None.
PyTypeObject *Datetime_type = nullptr;

namespace {

const Constant utcoffset_name("utcoffset");

// Sunday comes first to agree with the weekday number computed in datetime_to_cookie_format.
constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day) {
    // Years are counted from 1 March, so that a leap day falls at the end of its year; January and
    // February belong to the year before.
    year -= month <= 2;
    long long era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080,
    // and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// The month runs from 1 to 12 and indexes the table unchecked, so callers must rule out anything
// else first.
int days_in_month(int year, int month) {
    static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

// Reads `count` decimal digits; -1 when one is not a digit.
int read_number(const char *text, int count) {
    int number = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

}  // namespace

bool ready_dates() {
    // datetime.h gives each source file its own static PyDateTimeAPI, so this import serves this
    // file alone; other files reach the type through Datetime_type.
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        return false;
    }
    Datetime_type = PyDateTimeAPI->DateTimeType;
    return true;
}

// An aware datetime is written at its UTC time; a naive one is taken to be in UTC already.
PyObject *datetime_to_cookie_format(DatetimeArgument *argument, int) {
    auto *value = reinterpret_cast<PyObject *>(argument);
    if (value == Py_None) {
        raise_none_attribute("utcoffset");
        return fail(datetime_to_cookie_format_spec, __LINE__);
    }
    if (!PyObject_TypeCheck(value, Datetime_type)) {
        raise_cannot_convert(value, Datetime_type);
        return fail(datetime_to_cookie_format_spec, __LINE__);
    }
    Ref utc = Ref::borrow(value);
    Ref offset = Ref::steal(PyObject_CallMethodNoArgs(value, utcoffset_name));
    if (!offset) {
        return fail(datetime_to_cookie_format_spec, __LINE__);
    }
    if (offset.get() != Py_None) {
        // 10:49:37 at an offset of +02:00 becomes 08:49:37. A result outside the years datetime
        // can hold raises, and leaves utc null.
        utc = Ref::steal(PyNumber_Subtract(value, offset.get()));
        // Beware: a subclass's subtraction may give anything; the fields below are read natively.
        if (!utc || !PyObject_TypeCheck(utc.get(), Datetime_type)) {
            if (utc) {
                raise_cannot_convert(utc.get(), Datetime_type);
            }
            return fail(datetime_to_cookie_format_spec, __LINE__);
        }
    }
    PyObject *moment = utc.get();
    int year = PyDateTime_GET_YEAR(moment);
    int month = PyDateTime_GET_MONTH(moment);
    int day = PyDateTime_GET_DAY(moment);
    long long days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The remainder lies between -6 and 6, so adding 11 keeps it positive: day 0 gives 4 (Thu),
    // day -1 gives 3 (Wed).
    int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    char text[32];
    int size = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], day,
                             kMonths[month - 1], year, PyDateTime_DATE_GET_HOUR(moment),
                             PyDateTime_DATE_GET_MINUTE(moment), PyDateTime_DATE_GET_SECOND(moment));
    PyObject *result = PyBytes_FromStringAndSize(text, size);
    return result != nullptr ? result : fail(datetime_to_cookie_format_spec, __LINE__);
}

Ref parse_cookie_date(const char *text, Py_ssize_t size) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": every piece at a fixed place.
    constexpr Py_ssize_t kSize = 29;
    // The size is compared first; the fixed offsets after it are readable only because the text is
    // 29 bytes long.
    if (size != kSize || std::memcmp(text + 3, ", ", 2) != 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || std::memcmp(text + 25, " GMT", 4) != 0) {
        return none();
    }
    int month = 0;
    while (month < 12 && std::memcmp(text + 8, kMonths[month], 3) != 0) {
        ++month;
    }
    int day = read_number(text + 5, 2);
    int year = read_number(text + 12, 4);
    int hour = read_number(text + 17, 2);
    int minute = read_number(text + 20, 2);
    int second = read_number(text + 23, 2);
    // The month test must precede days_in_month, which would otherwise read past its table. A
    // piece that is not a number is -1 and falls below each lower bound; a second of 60 is refused
    // too.
    if (month == 12 || year < 1 || day < 1 || day > days_in_month(year, month + 1) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        return none();
    }
    return Ref::steal(PyDateTimeAPI->DateTime_FromDateAndTime(year, month + 1, day, hour, minute, second, 0,
                                                              PyDateTimeAPI->TimeZone_UTC, Datetime_type));
}

const ModuleFunction<datetime_to_cookie_format> datetime_to_cookie_format_spec{
    "datetime_to_cookie_format",
    {annotated({"value", Kind::Instance, &Datetime_type}, "datetime")},
    {.returns = "bytes",
     .doc = "The date of a cookie's Expires attribute: bytes such as b'Sun, 06 Nov 1994 08:49:37 GMT'."}};

}  // namespace skelvane::model
