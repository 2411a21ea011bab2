#include "server/routes.hpp"

#include <gtest/gtest.h>

#include "server/page/app_script.hpp"
#include "settings.hpp"

namespace site {
namespace {

TEST(PathMatches, PageAndFavicon) {
  struct Case {
    const char* path;
    bool page, favicon;
  };
  const Case cases[] = {
      {"/", true, false},
      {"", true, false},
      {"//", true, false},
      {"///", true, false},
      {"/index.html", false, false},
      {"/x/", false, false},
      {"/favicon.ico", false, true},
      {"/favicon.ico/", false, true},
      {"/favicon.ico//", false, true},
      {"//favicon.ico", false, true},
      {"/%66avicon.ico", false, true},
      {"/favicon.ico%2f", false, false},
      {"/FAVICON.ICO/", false, false},
      {"/Favicon.ico", false, false},
      {"/favicon.ico/x", false, false},
      {"/%2F", false, false},
      {"/%", false, false},
      {"/%zz", false, false},
      {"favicon.ico", false, true},
      {"/favicon.ico///", false, true},
      {"//favicon.ico//x", false, false},
      {"/favicon.ico/\xff", false, false},
      {"/\xc3\xa9", false, false},
      {"//%66avicon.ic%6F//", false, true},
      {"/%66avicon.ico/x", false, false},
      {"/%2f/", false, false},
      {"/%e9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.page, pathMatches("/", c.path));
    EXPECT_EQ(c.favicon, pathMatches("/favicon.ico/", c.path));
  }
}

TEST(PathMatches, SegmentsReadAsUtf8) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/caf\xc3\xa9/", "/caf\xc3\xa9", true},
      {"/caf\xc3\xa9/", "/caf%C3%A9//", true},
      {"/caf\xc3\xa9/", "/caf%c3%a9/x", false},
      {"/caf\xc3\xa9/", "/cafe", false},
      {"/caf\xc3\xa9/", "/caf%E9", false},
      // Invalid bytes on either side read as U+FFFD.
      {"/\xef\xbf\xbd", "/%FF", true},
      {"/\xff", "/\xef\xbf\xbd", true},
      {"/\xff", "/\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
    EXPECT_EQ(c.matches, pathMatches(c.pattern, c.path));
  }
}

Application testApp(bool listed) {
  Screening screening{[listed](const Request&) { return listed; }, textNode("notice")};
  return routes(std::move(screening));
}

Request request(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

std::vector<std::string> names(const Answer& a) {
  std::vector<std::string> out;
  for (const auto& [name, value] : a.headers) out.push_back(name);
  return out;
}

// A wrong method and an unknown path share one 405 answer, and neither HEAD nor lower-case "get"
// counts as GET.
TEST(Routes, AnswersWithStatusHeadersAndBody) {
  const Application app = testApp(false);
  struct Case {
    const char* method;
    const char* path;
    int code;
    const char* cacheControl;
    const char* type;
    const char* body;  // null: the page document
  };
  const Case cases[] = {
      {"GET", "/", 200, "max-age=21600", "text/html; charset=utf-8", nullptr},
      {"GET", "/favicon.ico", 404, "max-age=21600", "text/html; charset=utf-8", "you want a favi-<i>what</i>now!?"},
      {"GET", "/nope", 405, "no-cache", "text/plain; charset=utf-8", "Verb disallowed; OR, route doesn't exist :("},
      {"HEAD", "/", 405, "no-cache", "text/plain; charset=utf-8", "Verb disallowed; OR, route doesn't exist :("},
      {"get", "/", 405, "no-cache", "text/plain; charset=utf-8", "Verb disallowed; OR, route doesn't exist :("},
      {"POST", "/favicon.ico/", 405, "no-cache", "text/plain; charset=utf-8",
       "Verb disallowed; OR, route doesn't exist :("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Answer a = app(request(c.method, c.path));
    EXPECT_EQ(c.code, a.code);
    EXPECT_EQ((std::vector<std::string>{"Onion-Location", "Cache-Control", "Content-Type"}), names(a));
    EXPECT_EQ(settings::onionUrl, *a.headers.find("Onion-Location"));
    // The lower-case name also shows that the lookup ignores case.
    EXPECT_EQ(c.cacheControl, *a.headers.find("cache-control"));
    EXPECT_EQ(c.type, *a.headers.find("Content-Type"));
    if (c.body) EXPECT_EQ(c.body, a.body.bytes());
    else EXPECT_EQ(pageShell(scriptElement(appScriptContent())), a.body.bytes());
  }
  EXPECT_EQ("Method Not Allowed", app(request("PUT", "/")).reason);
}

TEST(Routes, ListedVisitorsGetTheNoticeWithTheSameHead) {
  // Answers point into the constants of the application that made them.
  const Application listedApp = testApp(true), unlistedApp = testApp(false);
  const Answer listed = listedApp(request("GET", "/"));
  const Answer unlisted = unlistedApp(request("GET", "/"));
  EXPECT_EQ(pageShell(textNode("notice")), listed.body.bytes());
  // The two answers agree in status and in header names and order; the last check makes sure that
  // the bodies do differ.
  EXPECT_EQ(listed.code, unlisted.code);
  EXPECT_EQ(names(listed), names(unlisted));
  EXPECT_NE(listed.body.bytes(), unlisted.body.bytes());
}

// A second A does not replace the first, so both stay in the list. The type set under
// "content-type" is found in spite of its case, and html() then keeps x/y instead of adding a
// field.
TEST(Answer, AddHeaderPutsInFrontAndContentTypeOnce) {
  Answer a;
  a.addHeader("A", "1");
  a.addHeader("B", "2");
  a.addHeader("A", "3");
  a.headers.pushBack("content-type", "x/y");
  a.html(std::string("<p>"));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "content-type"}), names(a));
  EXPECT_EQ("x/y", *a.headers.find("Content-Type"));
  EXPECT_EQ("<p>", a.body.bytes());
}

}  // namespace
}  // namespace site
