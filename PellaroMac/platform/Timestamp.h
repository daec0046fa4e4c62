#pragma once

#include <QDateTime>
#include <compare>

// A point in time as seconds since 1970 with fractions. Kept as the plain double that SQLite and
// JSON store, so a value read back compares equal to the one saved.
struct Timestamp {
    double secondsSince1970 = 0;

    static Timestamp now();
    static Timestamp fromSecondsSince1970(double seconds) { return Timestamp{seconds}; }
    static Timestamp fromMillisecondsSince1970(qint64 milliseconds);
    static Timestamp fromDateTime(const QDateTime& dateTime);

    QDateTime toDateTime() const;
    // Whole milliseconds since 1970, rounded toward negative infinity.
    qint64 millisecondsSince1970() const;
    Timestamp addingSeconds(double seconds) const { return Timestamp{secondsSince1970 + seconds}; }
    double secondsSince(Timestamp other) const { return secondsSince1970 - other.secondsSince1970; }

    auto operator<=>(const Timestamp&) const = default;
};
