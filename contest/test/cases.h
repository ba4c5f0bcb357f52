// The checker's tables of cases, one test each: the test's input, the answer and the contestant's output
// (each absent, or the bytes of the file), and how the run must end; and the faults of reading that
// strace makes. The six-argument protocol's tests (halfjudge_test.cpp) and those of the other judging
// systems' (protocols_test.cpp) run them.
#pragma once

#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Absent stands for a file that does not exist.
const char *const absent = nullptr;

// How a run must end: a verdict, accepted or rejected; or a test that could not be judged, with the file
// and why.
enum Expected { rejected, accepted, unjudged, as_elsewhere };

struct Case {
    const char *name;
    const char *input, *answer, *output;
    Expected expected;
    // A test that cannot be judged: the file and why, as the line of the fault gives them.
    const char *fault = nullptr;
    // What Windows gives instead, where it differs: it reads files in text mode, in which byte 0x1A ends
    // a file.
    Expected windows = as_elsewhere;
    const char *windows_fault = nullptr;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// n values 1..n, and an output choosing positions 1..k.
std::string big(int n) {
    std::string s = std::to_string(n) + "\n";
    for (int i = 1; i <= n; i++)
        s += std::to_string(i) + " ";
    return s;
}
std::string first(int k) {
    std::string s = std::to_string(k) + "\n";
    for (int i = 1; i <= k; i++)
        s += std::to_string(i) + "\n";
    return s;
}
// The largest test the flags hold, and one past it.
const std::string in104 = big(104), out52 = first(52), ans52 = std::to_string(52 * 53 / 2) + " 0";
const std::string in105 = big(105), out53 = first(53), ans53 = std::to_string(53 * 54 / 2) + " 0";

// Five values 1 10 100 1000 10000: every selection has a sum of its own.
const char *five = "5\n1 10 100 1000 10000\n";

const Case count[] = {
    {"n5_k2", five, "11 0", "2\n1 2", accepted},
    {"n5_k3", five, "111 0", "3\n1 2 3", accepted},
    {"n5_k4", five, "1111 0", "4\n1 2 3 4", rejected},
    {"n5_k1", five, "1 0", "1\n1", rejected},
    {"n6_k3", "6\n1 2 3 4 5 6", "6 0", "3\n1 2 3", accepted},
    {"n6_k2", "6\n1 2 3 4 5 6", "3 0", "2\n1 2", rejected},
    {"n6_k4", "6\n1 2 3 4 5 6", "10 0", "4\n1 2 3 4", rejected},
    {"n1_k1", "1\n7", "7 9", "1\n1", accepted},
    {"n1_k0_sum0", "1\n7", "5 0", "0", accepted},
    {"n1_k0_no_sum0", "1\n7", "5 7", "0", rejected},
    {"n0_k0_sum0", "0", "0 3", "0", accepted},
    {"n0_k0_no_sum0", "0", "3 4", "0", rejected},
    {"n0_k1", "0", "0 0", "1\n1", rejected},
    // A negative n reads no value; n / 2 truncates toward zero, so n = -1 allows 0 and -1, n = -2 only -1,
    // n = -3 allows -1 and -2, and a count of 0 or less reads no position.
    {"nminus1_k0", "-1", "0 1", "0", accepted},
    {"nminus1_kminus1", "-1", "0 1", "-1", accepted},
    {"nminus3_kminus2", "-3", "0 1", "-2", accepted},
    {"nminus3_k0", "-3", "0 1", "0", rejected},
    {"nminus2_kminus1", "-2", "0 1", "-1", accepted},
    {"nminus2_k0", "-2", "0 1", "0", rejected},
    // n beyond 32 bits: -2147483649 / 2 truncates to -1073741824.
    {"n_below_32_bits_k_half", "-2147483649", "0 1", "-1073741824", accepted},
    {"n_below_32_bits_k_other", "-2147483649", "0 1", "-1073741825", accepted},
    {"n104_k52", in104.c_str(), ans52.c_str(), out52.c_str(), accepted},
};

const Case positions[] = {
    {"in_any_order", five, "10100 0", "2\n5 3", accepted},
    {"position_0", five, "10 0", "2\n0 2", rejected},
    {"negative_position", five, "10 0", "2\n-1 2", rejected},
    {"position_n_plus_1", five, "10 0", "2\n6 2", rejected},
    {"position_n", five, "10010 0", "2\n5 2", accepted},
    {"repeated_position", five, "2 0", "2\n1 1", rejected},
    // Repeated, but the sum 1 + 10 + 1 would match if the third position were added.
    {"repeated_with_matching_sum", five, "12 0", "3\n1 2 1", rejected},
    {"range_before_repetition", five, "1 0", "3\n1 9 1", rejected},
    {"fewer_positions_than_k", five, "1 11", "2\n1", rejected},
    {"no_positions", five, "0 0", "2\n", rejected},
    {"tokens_after_kth_ignored", five, "11 0", "2\n1 2\n3 junk line\n", accepted},
    // A position that is missing must never take a value from an earlier read: an earlier value of 1
    // or 3 (k, n, a position) would give a sum of the answer's.
    {"missing_position_no_stale_value", "3\n10 20 30", "10 30", "1", rejected},
    {"missing_second_position", "3\n10 20 30", "10 30", "2\n1", rejected},
};

const Case sums[] = {
    {"first_sum", five, "110 7", "2\n2 3", accepted},
    {"second_sum", five, "7 110", "2\n2 3", accepted},
    {"neither_sum", five, "7 8", "2\n2 3", rejected},
    // Both counts may meet either sum.
    {"floor_count_second_sum", five, "111 11", "2\n1 2", accepted},
    {"ceil_count_first_sum", five, "111 11", "3\n1 2 3", accepted},
    {"beyond_32_bits", "2\n4000000000 5000000000", "4000000000 1", "1\n1", accepted},
    {"64_bit_limits", "2\n9223372036854775807 -9223372036854775808", "1 -9223372036854775808", "1\n2",
     accepted},
    // The running sum wraps as 64-bit two's complement.
    {"sum_wraps", "4\n9223372036854775807 1 -9223372036854775808 -1", "-9223372036854775808 0", "2\n1 2",
     accepted},
    {"sum_wraps_negative", "4\n9223372036854775807 1 -9223372036854775808 -1", "9223372036854775807 0",
     "2\n3 4", accepted},
    {"wrapped_sum_is_not_the_true_sum", "4\n9223372036854775807 1 0 0", "9223372036854775807 0", "2\n1 2",
     rejected},
};

// How a token reads: optional sign, whitespace of any kind before it, the longest integer prefix, a
// non-integer as 0 and an out-of-range token as the nearest 64-bit limit.
const Case tokens[] = {
    {"plus_sign", five, "11 0", "+2\n+1 +2", accepted},
    {"all_whitespace_kinds", " \t\v\f\r\n5\r\n\v1\f10\t100 \r1000\n10000", " \t\v\f\r\n11\v\f\r 0",
     "\v\f\r\t 2\v\f\r\t 1\v\f\r\t 2", accepted},
    {"no_final_line_ends", "5\n1 10 100 1000 10000", "11 0", "2\n1 2", accepted},
    {"crlf_line_ends", "5\r\n1 10 100 1000 10000\r\n", "11 0\r\n", "2\r\n1 2\r\n", accepted},
    {"integer_prefix_of_position", five, "11 0", "2\n1 2abc", accepted},
    {"integer_prefix_then_fails", five, "11 0", "2\n1x 2", rejected},
    {"decimal_point", five, "11 0", "2.0\n1 2", rejected},
    {"word_as_position", five, "1 0", "2\n1 two", rejected},
    {"lone_minus_as_position", five, "1 0", "2\n1 -", rejected},
    {"huge_position", five, "1 0", "2\n1 99999999999999999999", rejected},
    {"huge_negative_position", five, "1 0", "2\n1 -99999999999999999999", rejected},
    {"leading_zeros", five, "11 0", "0002\n01 002", accepted},
    // A word where the count stands reads as 0: accepted for n of -1, 0 or 1 when a sum is 0.
    {"word_count_n1_sum0", "1\n7", "0 5", "none", accepted},
    {"word_count_n0_sum0", "0", "5 0", "none", accepted},
    {"word_count_nminus1_sum0", "-1", "0 5", "none", accepted},
    {"word_count_n1_no_sum0", "1\n7", "5 7", "none", rejected},
    {"word_count_n2", "2\n0 0", "0 0", "none", rejected},
    {"huge_count", five, "0 0", "99999999999999999999", rejected},
    // Byte 0x1A ends a file read in text mode on Windows and is no whitespace elsewhere, so the verdict
    // is the same on both wherever a position stands: after the last position it changes nothing, before
    // one it cuts that one off. Where the count stands it is a word elsewhere, read as 0, and the end of
    // the file on Windows, where no count is read at all.
    {"ctrl_z_after_positions", five, "11 0", "2\n1 2\x1a junk", accepted},
    {"ctrl_z_before_a_position", five, "11 0", "2\n1\x1a 2", rejected},
    {"ctrl_z_after_the_count", five, "0 0", "2\x1a\n1 2", rejected},
    {"ctrl_z_as_count_n0_sum0", "0", "0 5", "\x1a", accepted, nullptr, rejected},
    {"ctrl_z_as_count_n1_sum0", "1\n7", "5 0", " \n\x1a 1\n1", accepted, nullptr, rejected},
    // Bytes above 127 are no whitespace and no digit: after the last position they change nothing, and in
    // place of one they are a word.
    {"high_bytes_after_positions", five, "11 0", "2\n1 2\xb5\xff junk", accepted},
    {"high_byte_as_position", five, "1 0", "2\n1 \xff", rejected},
    // A word after a valid count: the count is 0 and the rest is never a value.
    {"count_0_then_word", "1\n7", "0 1", "0 x 1", accepted},
};

// The contestant output must hold the count: a missing or empty one rejects, even where a count of 0
// with a reference sum of 0 would be accepted.
const Case missing_output[] = {
    {"absent_output", "1\n7", "0 0", absent, rejected},
    {"empty_output", "1\n7", "0 0", "", rejected},
    {"whitespace_output", "0", "0 0", " \n\t\r\n", rejected},
    {"absent_output_n5", five, "0 0", absent, rejected},
};

// The test's own files must be read in full: a test whose input or answer is not what a test holds
// cannot be judged, and the rejection stands.
const Case data[] = {
    {"absent_input", absent, "0 0", "0", unjudged, "in: No such file or directory"},
    {"empty_input", "", "0 0", "0", unjudged, "in: the file ends early"},
    {"short_input", "5\n1 10 100 1000", "11 0", "2\n1 2", unjudged, "in: the file ends early"},
    {"word_in_input", "5\n1 10 x 1000 10000", "11 0", "2\n1 2", unjudged,
     "in: a token is not a 64-bit integer"},
    {"huge_value_in_input", "5\n1 10 99999999999999999999 1000 10000", "11 0", "2\n1 2", unjudged,
     "in: a token is not a 64-bit integer"},
    {"word_as_n", "n", "0 0", "0", unjudged, "in: a token is not a 64-bit integer"},
    // A bad last token is bad, whether or not anything follows it.
    {"huge_last_value_at_the_end", "2\n1 -99999999999999999999", "1 0", "1\n1", unjudged,
     "in: a token is not a 64-bit integer"},
    {"huge_last_value_then_line_end", "2\n1 -99999999999999999999\n", "1 0", "1\n1", unjudged,
     "in: a token is not a 64-bit integer"},
    {"lone_sign_at_the_end", "0", "0 -", "0", unjudged, "ans: a token is not a 64-bit integer"},
    {"lone_sign_then_line_end", "0", "0 -\n", "0", unjudged, "ans: a token is not a 64-bit integer"},
    {"absent_answer", five, absent, "2\n1 2", unjudged, "ans: No such file or directory"},
    {"empty_answer", "0", "", "0", unjudged, "ans: the file ends early"},
    {"one_sum_only", "0", "0", "0", unjudged, "ans: the file ends early"},
    {"whitespace_after_one_sum", "0", "0 \r\n\t", "0", unjudged, "ans: the file ends early"},
    {"word_as_sum", five, "11 x", "2\n1 2", unjudged, "ans: a token is not a 64-bit integer"},
    // A token of the test's own data is read whole: its integer prefix would be taken for it, and judge
    // as if these last tokens were 0, 5, 0, 7 and 1 (Right!, from the first sum or the value 1).
    {"hex_last_sum", "1\n7", "7 0x1F", "1\n1", unjudged, "ans: a token is not a 64-bit integer"},
    {"exponent_last_sum", "1\n7", "7 5e3", "1\n1", unjudged, "ans: a token is not a 64-bit integer"},
    {"decimal_last_sum", "1\n7", "7 0.5\n", "1\n1", unjudged, "ans: a token is not a 64-bit integer"},
    {"letters_after_last_sum", "1\n7", "7 7abc", "1\n1", unjudged, "ans: a token is not a 64-bit integer"},
    {"decimal_last_value", "2\n7 1.5", "1 0", "1\n2", unjudged, "in: a token is not a 64-bit integer"},
    // 105 values: the flags hold 104, so even a selection that would match is not judged.
    {"n105", in105.c_str(), ans53.c_str(), out53.c_str(), unjudged, "in: more than 104 values"},
    // On Windows the file ends at byte 0x1A (\032, octal, which ends after three digits).
    {"ctrl_z_in_input", "5\n1 10 \032100 1000 10000", "11 0", "2\n1 2", unjudged,
     "in: a token is not a 64-bit integer", unjudged, "in: the file ends early"},
    // Right after the last token of a file, 0x1A ends the file on Windows, and is not whitespace elsewhere.
    {"ctrl_z_right_after_last_value", "1\n7\032", "7 0", "1\n1", unjudged,
     "in: a token is not a 64-bit integer", accepted},
    {"ctrl_z_right_after_last_sum", "1\n7", "7 0\032", "1\n1", unjudged,
     "ans: a token is not a 64-bit integer", accepted},
    {"ctrl_z_after_whitespace_after_last_sum", "1\n7", "7 0 \032", "1\n1", accepted},
    // A sign right after a number of the test's own data.
    {"sign_after_a_value", "2\n7-1 1", "7 0", "1\n1", unjudged, "in: a token is not a 64-bit integer"},
};

// Contestant outputs whose last token decides, on the test `five` with the answer "11 0": a run must end
// with the output held open after that token, without reading past it.
const struct {
    const char *what, *output;
    bool right;
} deciding[] = {
    {"count rule broken", "4\n", false},
    {"range rule broken at 0", "3\n0\n", false},
    {"range rule broken at n + 1", "3\n6\n", false},
    {"repetition rule broken", "3\n1\n1\n", false},
    {"all k positions read", "2\n1\n2\n", true},
};

// How a case must end, for the build under test: on Windows where it differs.
Expected expected_of(const Case &c) {
    return on_windows() && c.windows != as_elsewhere ? c.windows : c.expected;
}
std::string fault_of(const Case &c) {
    const char *fault = on_windows() && c.windows != as_elsewhere ? c.windows_fault : c.fault;
    return fault ? fault : "";
}

// Writes the case's files into a fixture folder, as in, ans and out, each where it is not absent; and
// keeps its output as a fuzzing seed where SEEDS asks for them.
void write_case(const Dir &d, const Case &c) {
    if (c.output)
        keep_seed(c.name, c.output);
    if (c.input)
        d.write("in", c.input);
    if (c.answer)
        d.write("ans", c.answer);
    if (c.output)
        d.write("out", c.output);
}

// Every case of the tables above.
std::vector<Case> all_cases() {
    std::vector<Case> all;
    for (const auto &table : {std::vector<Case>(std::begin(count), std::end(count)),
                              std::vector<Case>(std::begin(positions), std::end(positions)),
                              std::vector<Case>(std::begin(sums), std::end(sums)),
                              std::vector<Case>(std::begin(tokens), std::end(tokens)),
                              std::vector<Case>(std::begin(missing_output), std::end(missing_output)),
                              std::vector<Case>(std::begin(data), std::end(data))})
        all.insert(all.end(), table.begin(), table.end());
    return all;
}

// Faults of reading made on purpose from outside, as a failing disk or a judge short of descriptors
// would make them: strace makes one system call on one file fail.
struct Injected {
    const char *name;
    const char *file, *call, *error;
    int when; // the how-many-th such call on the file fails
    // The test's files as they would be judged without the fault; `split` in a file stands for spaces
    // that end its first read (a block of the C library's buffer) two bytes before the token after them.
    const char *input, *answer, *output;
    // Whether the read fails inside a token too long for a 64-bit integer, whose conversion by libc++
    // (with strtoll, which sets ERANGE) overwrites the error's code.
    bool overflows = false;
};

void PrintTo(const Injected &c, std::ostream *os) { *os << c.name; }

// Longer than any first read of the C library, which is at most BUFSIZ.
const std::string long_position = "1\n" + std::string(1 << 16, '9') + "\n";

// The reason the line gives for an injected fault: its own text; or, where libc++'s conversion of an
// overflowing token overwrote the error's code, "a read failed", for a cause that was lost.
std::string reason(const Injected &c) {
    const char *lib = std::getenv("CXX_STDLIB");
    if (c.overflows && lib && std::string(lib) == "libc++")
        return "a read failed";
    const std::pair<std::string, int> errors[] = {{"EIO", EIO}, {"EACCES", EACCES}, {"EMFILE", EMFILE}};
    for (const auto &e : errors)
        if (c.error == e.first)
            return std::strerror(e.second);
    throw std::logic_error(std::string("no text for ") + c.error);
}

const Injected injected[] = {
    // Read as 1, position 12 would choose the sum of the answer's; as it is it chooses 100.
    {"output_read_fails_inside_a_position", "out", "read", "EIO", 2, "12\n1 1 1 1 1 1 1 1 1 1 1 100", "6 0",
     "6\n2 3 4 5 6 split12\n"},
    // Read as 10, the last value would make the sum of the answer's; as it is it is 1000.
    {"input_read_fails_inside_a_value", "in", "read", "EIO", 2, "3\n1 10 split1000\n", "11 0", "2\n1 3\n"},
    {"answer_read_fails_at_once", "ans", "read", "EIO", 1, "1\n7\n", "7 0\n", "1\n1\n"},
    {"output_read_fails_at_once", "out", "read", "EIO", 1, "1\n7\n", "7 0\n", "1\n1\n"},
    {"output_cannot_be_opened", "out", "openat", "EACCES", 1, "1\n7\n", "7 0\n", "1\n1\n"},
    {"input_no_free_descriptor", "in", "openat", "EMFILE", 1, "1\n7\n", "7 0\n", "1\n1\n"},
    {"answer_no_free_descriptor", "ans", "openat", "EMFILE", 1, "1\n7\n", "7 0\n", "1\n1\n"},
    // The read fails after a buffer's worth of the digits of a position: its conversion then overflows,
    // and the line must still not name the overflow as the cause.
    {"output_read_fails_inside_a_long_position", "out", "read", "EIO", 2, "1\n7\n", "7 0\n",
     long_position.c_str(), true},
};

// Writes the case's files into a fixture folder, each `split` made spaces. The C library's first read of
// a file is one buffer: st_blksize of the file (not of its folder: a tmpfs with huge pages gives its
// files 2 MiB), but at most BUFSIZ.
void write_injected(const Dir &d, const Injected &c) {
    d.write("probe", "");
    struct stat st {};
    if (stat(d.path("probe").c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + d.path("probe"));
    unlink(d.path("probe").c_str());
    const size_t block = std::min(static_cast<size_t>(st.st_blksize), static_cast<size_t>(BUFSIZ));
    for (auto f :
         {std::make_pair("in", c.input), std::make_pair("ans", c.answer), std::make_pair("out", c.output)}) {
        std::string bytes = f.second;
        size_t at = bytes.find("split");
        if (at != std::string::npos)
            bytes.replace(at, 5, block - 2 - at, ' ');
        d.write(f.first, bytes);
    }
}

// The options that make strace inject the case's fault, writing its trace.
std::vector<std::string> injection(const Injected &c) {
    return {"-P", c.file,
            "-e", std::string("trace=") + c.call,
            "-e", std::string("inject=") + c.call + ":error=" + c.error + ":when=" + std::to_string(c.when)};
}

// Whether the trace in a fixture folder shows the fault made. It holds a line for each call traced: a
// few KiB.
::testing::AssertionResult injected_into(const Dir &d) {
    const std::string trace = read_bounded(d.path("trace"), 16 << 10);
    if (trace.find("(INJECTED)") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no fault was made:\n" << trace;
}

} // namespace
