#include "http/IdHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/StrUtils.h"
#include "http/IdBasicAuthentication.h"

using namespace tarnwick;

namespace {

std::vector<std::string> Lines(const TIdEntityHeaderInfo& info) {
    return info.HeaderLines().Lines();
}

void Receive(TIdResponseHeaderInfo& response, const std::vector<std::string>& lines) {
    response.HeaderLines().Clear();
    for (const auto& line : lines) response.HeaderLines().Add(line);
    response.ReadFromLines();
}

}  // namespace

TEST(RequestHeaderInfo, DefaultsWriteTheProgramsHeaderSet) {
    TIdRequestHeaderInfo request;
    EXPECT_EQ(request.ContentLength, -1);
    EXPECT_FALSE(request.LengthGiven());
    EXPECT_FALSE(request.BasicAuthentication());
    EXPECT_EQ(request.HeaderLines().FoldWidth(), 1024);
    request.Host = "example.com";
    request.WriteToLines();
    EXPECT_EQ(Lines(request), (std::vector<std::string>{
                                  "Content-Type: text/html",
                                  "Host: example.com",
                                  "Accept: text/html, */*",
                                  "User-Agent: Mozilla/3.0 (compatible; Tarnwick)",
                              }));
}

TEST(RequestHeaderInfo, EveryFieldInItsPlace) {
    TIdRequestHeaderInfo r;
    r.Connection = "keep-alive";
    r.ContentVersion = "1";
    r.ContentEncoding = "gzip";
    r.ContentLanguage = "en";
    r.ContentLength = 0;
    r.CacheControl = "no-cache";
    r.Pragma = "no-cache";
    r.ProxyConnection = "keep-alive";
    r.Host = "h";
    r.AcceptCharSet = "utf-8";
    r.AcceptEncoding = "identity";
    r.AcceptLanguage = "de";
    r.From = "a@b";
    r.Referer = "http://r/";
    r.ContentRangeStart = 100;
    r.WriteToLines();
    EXPECT_EQ(Lines(r), (std::vector<std::string>{
                            "Connection: keep-alive",
                            "Content-Version: 1",
                            "Content-Encoding: gzip",
                            "Content-Language: en",
                            "Content-Type: text/html",
                            "Content-Length: 0",
                            "Cache-control: no-cache",
                            "Pragma: no-cache",
                            "Proxy-Connection: keep-alive",
                            "Host: h",
                            "Accept: text/html, */*",
                            "Accept-Charset: utf-8",
                            "Accept-Encoding: identity",
                            "Accept-Language: de",
                            "From: a@b",
                            "Referer: http://r/",
                            "User-Agent: Mozilla/3.0 (compatible; Tarnwick)",
                            "Range: bytes=100-",
                        }));
    r.ContentRangeEnd = 199;
    r.WriteToLines();
    EXPECT_EQ(Lines(r).back(), "Range: bytes=100-199");
}

TEST(RequestHeaderInfo, CustomHeadersFollowTheEntityLinesAndYieldToLaterFields) {
    TIdRequestHeaderInfo r;
    r.CustomHeaders.Add("X-One: 1");
    r.CustomHeaders.Add("Accept: custom");
    r.CustomHeaders.Add("Content-Type: kept");  // entity fields come first: the custom one stays
    r.WriteToLines();
    EXPECT_EQ(Lines(r), (std::vector<std::string>{
                            "Content-Type: text/html",
                            "X-One: 1",
                            "Accept: text/html, */*",
                            "Content-Type: kept",
                            "User-Agent: Mozilla/3.0 (compatible; Tarnwick)",
                        }));
}

TEST(RequestHeaderInfo, BasicAuthenticationMakesAndKeepsASchemeFromTheCredentials) {
    TIdRequestHeaderInfo r;
    r.SetUsername("Aladdin");
    r.SetPassword("open sesame");
    r.WriteToLines();
    EXPECT_EQ(r.HeaderLines().HeaderValue("Authorization"), "");
    EXPECT_EQ(r.AuthScheme(), nullptr);

    r.SetBasicAuthentication(true);
    r.WriteToLines();
    EXPECT_EQ(r.HeaderLines().HeaderValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    ASSERT_NE(r.AuthScheme(), nullptr);
    // The kept scheme answers from then on, with the credentials it was given.
    r.SetUsername("other");
    r.WriteToLines();
    EXPECT_EQ(r.HeaderLines().HeaderValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// Servers refuse folded request headers, so a long value stays on its one line.
TEST(RequestHeaderInfo, LongHeaderValuesStayOnOneLine) {
    TIdRequestHeaderInfo r;
    std::string words;
    while (words.size() < 1100) words += "word, ";
    r.Referer = Trim(words);
    r.WriteToLines();
    const auto at = r.HeaderLines().FindHeader("Referer");
    ASSERT_GE(at, 0);
    EXPECT_EQ(r.HeaderLines()[at], "Referer: " + Trim(words));
    EXPECT_EQ(at + 1, r.HeaderLines().FindHeader("User-Agent"));
}

TEST(RequestHeaderInfo, ClearFieldsRestoresDefaultsAndLeavesTheOthers) {
    TIdRequestHeaderInfo r;
    r.Accept = "x";
    r.UserAgent = "y";
    r.ContentType = "z";
    r.ContentLength = 5;
    r.Pragma = "p";
    r.Referer = "q";
    r.SetBasicAuthentication(true);
    r.ClearFields();
    EXPECT_EQ(r.Accept, "text/html, */*");
    EXPECT_EQ(r.UserAgent, "Mozilla/3.0 (compatible; Tarnwick)");
    EXPECT_EQ(r.ContentType, "text/html");
    EXPECT_EQ(r.ContentLength, -1);
    EXPECT_FALSE(r.BasicAuthentication());
    EXPECT_EQ(r.Pragma, "p");
    EXPECT_EQ(r.Referer, "q");
}

TEST(ResponseHeaderInfo, ReadsTheFieldsOfAnAnswer) {
    TIdResponseHeaderInfo r;
    Receive(r, {"Location: /next", "Server: nginx", "Proxy-Connection: close",
                "WWW-Authenticate: Basic realm=\"a\"", "WWW-Authenticate: Other",
                "Proxy-Authenticate: Basic", "Connection: keep-alive", "Content-Type: text/plain",
                "Content-Encoding: identity", "Content-Length:  42 ", "Pragma: no-cache",
                "Content-Range: bytes 10-51/100"});
    EXPECT_EQ(r.Location, "/next");
    EXPECT_EQ(r.Server, "nginx");
    EXPECT_EQ(r.ProxyConnection, "close");
    EXPECT_EQ(r.WWWAuthenticate.Lines(),
              (std::vector<std::string>{"Basic realm=\"a\"", "Other"}));
    EXPECT_EQ(r.ProxyAuthenticate.Lines(), (std::vector<std::string>{"Basic"}));
    EXPECT_EQ(r.Connection, "keep-alive");
    EXPECT_EQ(r.ContentType, "text/plain");
    EXPECT_EQ(r.ContentEncoding, "identity");
    EXPECT_EQ(r.ContentLength, 42);
    EXPECT_EQ(r.Pragma, "no-cache");
    EXPECT_EQ(r.ContentRangeStart, 10);
    EXPECT_EQ(r.ContentRangeEnd, 51);

    // The next answer overwrites everything, also with nothing.
    Receive(r, {"Content-Length: 1"});
    EXPECT_EQ(r.Location, "");
    EXPECT_EQ(r.ContentType, "");
    EXPECT_EQ(r.WWWAuthenticate.Count(), 0);
    EXPECT_EQ(r.ContentRangeStart, 0);
    EXPECT_EQ(r.ContentRangeEnd, 0);
}

namespace {

struct LengthCase {
    const char* name;
    const char* value;  // nullptr: no header
    std::int64_t length;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class ContentLengthTest : public ::testing::TestWithParam<LengthCase> {};

}  // namespace

TEST_P(ContentLengthTest, Reads) {
    const LengthCase c = GetParam();
    TIdResponseHeaderInfo r;
    std::vector<std::string> lines;
    if (c.value) lines.push_back(std::string("Content-Length: ") + c.value);
    Receive(r, lines);
    EXPECT_EQ(r.ContentLength, c.length);
    EXPECT_EQ(r.LengthGiven(), c.length >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentLengthTest,
    ::testing::Values(LengthCase{"Absent", nullptr, -1}, LengthCase{"Zero", "0", 0},
                      LengthCase{"Above2GiB", "4294967296", 4294967296},
                      LengthCase{"Largest", "9223372036854775807", INT64_MAX},
                      LengthCase{"OneAboveLargest", "9223372036854775808", -1},
                      LengthCase{"NotANumber", "12a", -1}, LengthCase{"Negative", "-5", -1},
                      LengthCase{"Empty", "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RangeCase {
    const char* name;
    const char* value;
    const char* error;  // nullptr: parses
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.value; }

class ContentRangeErrorTest : public ::testing::TestWithParam<RangeCase> {};

}  // namespace

TEST_P(ContentRangeErrorTest, NumbersThatDoNotParseFailWithTheConversionError) {
    const RangeCase c = GetParam();
    TIdResponseHeaderInfo r;
    try {
        Receive(r, {std::string("Content-Range: ") + c.value});
        EXPECT_EQ(c.error, nullptr) << "parsed " << r.ContentRangeStart << "-" << r.ContentRangeEnd;
    } catch (const EConvertError& e) {
        ASSERT_NE(c.error, nullptr) << e.what();
        EXPECT_EQ(e.Message(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentRangeErrorTest,
    ::testing::Values(
        RangeCase{"Good", "bytes 0-99/200", nullptr},
        RangeCase{"Unsatisfiable", "bytes */200", nullptr},
        RangeCase{"NoUnit", "0-99/200", "'' is not a valid integer value"},
        RangeCase{"LetterInStart", "bytes 1x-99/200", "'1x' is not a valid integer value"},
        RangeCase{"EmptyEnd", "bytes 5-/200", "'' is not a valid integer value"},
        RangeCase{"LargeNumbers", "bytes 4294967296-8589934591/*", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseHeaderInfo, ExpiresAsSecondsCountsFromNow) {
    TIdResponseHeaderInfo r;
    r.Clock = [] { return 45000.5; };
    Receive(r, {"Expires: 0"});
    EXPECT_DOUBLE_EQ(r.Expires, 45000.5);
    Receive(r, {"Expires: 90000"});
    EXPECT_NEAR(r.Expires, 45000.5 + 90000 * kOneSecond, 1e-9);
    Receive(r, {"Expires: Sun, 06 Nov 1994 08:49:37 GMT"});
    EXPECT_LT(r.Expires, 45000.0);  // a date, in 1994
    EXPECT_GT(r.Expires, 34000.0);
}
