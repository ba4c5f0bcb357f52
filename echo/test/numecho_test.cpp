// Black-box tests of the echo program: standard input against the exact standard output. A loop over
// cases stops at its first failing case, so that a wrong program's failure stays short.

#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

struct Case {
    const char *name;
    std::string input, output;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Table : public ::testing::TestWithParam<Case> {};

// The program under test, as a test of many runs names it when it is slow.
std::string numecho() { return "numecho (" + command("NUMECHO", NUMECHO_BUILT).back() + ")"; }

// Exactly the value, with no line end, exit status 0 and nothing on standard error.
void expect_echo(const std::string &input, const std::string &output) {
    Dir d;
    Outcome r = run(command("NUMECHO", NUMECHO_BUILT), d.path(""), input);
    ASSERT_TRUE(r.ended) << unended() << " with input " << ::testing::PrintToString(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, output) << "input " << ::testing::PrintToString(input);
    EXPECT_EQ(r.err, "");
}

TEST_P(Table, Echo) {
    keep_seed(GetParam().name, GetParam().input);
    expect_echo(GetParam().input, GetParam().output);
}

std::string name(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }

const Case plain[] = {
    {"line_end_after", "42\n", "42"},
    {"spaces_before", "   42", "42"},
    {"letters_around", "abc-17xyz", "-17"},
    {"plus_skipped", "+8", "8"},
    {"leading_zeros", "007", "7"},
    {"minus_zero", "-0", "0"},
    {"first_of_two", "12 34", "12"},
    {"minus_ends_number", "12-3", "12"},
    {"decimal_point", "3.7", "3"},
    {"end_right_after_digits", "905", "905"},
    {"whitespace_kinds", "\t\v\f\r\n 6", "6"},
    {"nul_bytes_skipped", std::string(2, '\0') + "5", "5"},
};
INSTANTIATE_TEST_SUITE_P(Plain, Table, ::testing::ValuesIn(plain), name);

// One minus sign is looked at, right before the digits; a plus sign is never a sign. (This table and the
// next keep one case a line, where clang-format would set their short cases in columns.)
// clang-format off
const Case signs[] = {
    {"minus_space_digit", "- 5", "0"},
    {"plus_minus", "+-3", "-3"},
    {"minus_plus", "-+3", "0"},
    {"minus_after_letter", "x-y5", "0"},
    {"two_minuses", "--5", "0"},
    {"minus_then_end", "-", "0"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Signs, Table, ::testing::ValuesIn(signs), name);

// 32-bit two's-complement wrapping of the value and of its sign.
const Case wrapping[] = {
    {"two_to_31", "2147483648", "-2147483648"},
    {"int_max", "2147483647", "2147483647"},
    {"two_to_32_minus_1", "4294967295", "-1"},
    {"two_to_32", "4294967296", "0"},
    {"two_to_32_plus_5", "4294967301", "5"},
    {"minus_two_to_31", "-2147483648", "-2147483648"},
    {"minus_two_to_31_minus_1", "-2147483649", "2147483647"},
    {"minus_two_to_32_minus_1", "-4294967295", "1"},
    // 123456789012345678901234567890 mod 2^32 = 1312754386.
    {"many_digits", "123456789012345678901234567890", "1312754386"},
    {"many_digits_negative", "-123456789012345678901234567890", "-1312754386"},
};
INSTANTIATE_TEST_SUITE_P(Wrapping, Table, ::testing::ValuesIn(wrapping), name);

// Bytes 0x80 to 0xFF are ordinary characters to skip: no digit, no sign, no end of input.
// clang-format off
const Case high_bytes[] = {
    {"b5_before", "\xb5" "12", "12"},
    {"b5_inside", "12\xb5" "34", "12"},
    {"ff_before", "\xff" "7", "7"},
    {"ff_after_minus", "-\xff" "7", "0"},
    {"ff_run_before", "\xff\xff\xff\xff-9", "-9"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(HighBytes, Table, ::testing::ValuesIn(high_bytes), name);

// The end of input before any digit or minus sign reads as 0, at once.
const Case end_of_input[] = {
    {"empty", "", "0"},
    {"only_spaces", "   \n", "0"},
    {"only_letters_and_plus", "abc+", "0"},
    {"only_ff", "\xff", "0"},
    {"only_high_bytes", "\x80\xb5\xfe\xff", "0"},
};
INSTANTIATE_TEST_SUITE_P(EndOfInput, Table, ::testing::ValuesIn(end_of_input), name);

// Every byte from 0x80 to 0xFF, before a number and right after it.
TEST(HighBytes, EveryByteSkippedOrEndsTheNumber) {
    Runs runs(numecho(), 2 * 128); // two runs a byte
    for (int b = 0x80; b <= 0xFF && runs.next() && runs.next(); b++) {
        std::string byte(1, static_cast<char>(b));
        expect_echo(byte + "-31", "-31");
        expect_echo("31" + byte + "4", "31");
        if (HasFailure())
            return;
    }
}

// Standard input as a pipe that stays open: the program must end once the first character after the
// number has arrived, without waiting for more.
TEST(Pipe, EndsAfterTheFirstCharacterPastTheNumber) {
    const std::pair<std::string, std::string> cases[] = {
        {"12 ", "12"}, {"-7x", "-7"}, {"  0\n", "0"}, {"99-", "99"}};
    for (const auto &[input, output] : cases) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        Dir d;
        Child c(command("NUMECHO", NUMECHO_BUILT), d.path(""), p[0]);
        close(p[0]);
        ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        EXPECT_TRUE(c.wait(deadline)) << input << ": " << unended() << " with its input held open";
        close(p[1]);
        ASSERT_TRUE(c.wait(deadline)) << input << ": " << unended();
        EXPECT_EQ(c.status(), 0);
        EXPECT_EQ(c.out(), output) << input;
        if (HasFailure())
            return;
    }
}

// Killed while it waits for the character after the number, the program has written nothing.
TEST(Pipe, KilledBeforeTheNumberEndsWritesNothing) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Dir d;
    Child c(command("NUMECHO", NUMECHO_BUILT), d.path(""), p[0]);
    close(p[0]);
    ASSERT_EQ(write(p[1], "12", 2), 2);
    EXPECT_FALSE(c.wait(0.5)); // the number may go on: it waits
    c.kill();
    close(p[1]);
    EXPECT_EQ(c.out(), "");
}

// What any input must give: an end, status 0, nothing on standard error, and an optional minus sign with
// digits and no line end.
void expect_a_number(const std::string &input) {
    Dir d;
    Outcome r = run(command("NUMECHO", NUMECHO_BUILT), d.path(""), input);
    ASSERT_TRUE(r.ended) << unended() << " with input " << ::testing::PrintToString(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(r.out, std::regex("-?[0-9]+"))) << ::testing::PrintToString(r.out);
}

// Inputs that once made the fuzzer find a crash or a hang. Skipped while the fuzzer has kept none.
TEST(Fuzz, Regressions) {
    const auto kept = files_in(SOURCE_DIR "/echo/fuzz/regressions");
    if (kept.empty())
        GTEST_SKIP() << "no input kept in echo/fuzz/regressions: nothing to run";
    for (const auto &f : kept) {
        expect_a_number(f.second);
        if (HasFailure())
            FAIL() << "with the input kept as " << f.first;
    }
}

// A random byte that is neither a digit nor a minus sign.
char filler(std::mt19937 &rng) {
    for (;;) {
        char c = static_cast<char>(rng() & 0xFF);
        if (c != '-' && (c < '0' || c > '9'))
            return c;
    }
}

std::string fillers(std::mt19937 &rng, size_t most) {
    std::string s(rng() % (most + 1), ' ');
    for (char &c : s)
        c = filler(rng);
    return s;
}

// Generated from a fixed seed: any 32-bit integer in decimal, among random bytes that are neither digits
// nor minus signs, comes back exactly.
TEST(Generated, AnyIntegerAmongOtherBytes) {
    std::mt19937 rng(20261220);
    const long long edges[] = {0, 1, -1, 2147483647, -2147483647 - 1};
    Runs runs(numecho(), 300);
    for (int t = 0; t < 300 && runs.next(); t++) {
        long long v = t < 5 ? edges[t] : static_cast<int>(rng());
        std::string digits = std::to_string(v < 0 ? -v : v);
        if (rng() % 4 == 0) // sometimes with leading zeros
            digits.insert(0, rng() % 5 + 1, '0');
        std::string input = fillers(rng, 20) + (v < 0 ? "-" : "") + digits;
        if (rng() % 4) // otherwise the digits run to the end of input
            input += filler(rng) + fillers(rng, 20);
        expect_echo(input, std::to_string(v));
        if (HasFailure())
            return;
    }
}

// Generated from a fixed seed: any bytes at all, weighted toward digits and minus signs.
TEST(Generated, AnyInputGivesANumber) {
    std::mt19937 rng(20261221);
    Runs runs(numecho(), 300);
    for (int t = 0; t < 300 && runs.next(); t++) {
        std::string input(rng() % 40, ' ');
        for (char &c : input) {
            unsigned r = rng() % 4;
            c = r == 0 ? '-' : r == 1 ? static_cast<char>('0' + rng() % 10) : static_cast<char>(rng() & 0xFF);
        }
        expect_a_number(input);
        if (HasFailure())
            return;
    }
}

} // namespace
