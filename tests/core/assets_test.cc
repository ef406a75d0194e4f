// Serving the interface: the path rules, the lookups, the policy and the
// embedded table itself.

#include "quillory/assets.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillory::assets {
namespace {

// Compresses small texts into an asset table and checks which body, status and headers come back
// for a request, then asks the table built into the program the same kind of questions.
// FixtureTable owns the stored bytes and its entries point into them, so it has to outlive each
// Table taken from it. AssetsTest fills one such table for the path, header and policy tests.
// sha256_source computes a script's policy source on its own, which lets the tests compare the
// policy with the bytes really served.
std::string brotli(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  // size goes in as the room in out and comes back as the length written, which is why the buffer
  // is cut only afterwards. Without that cut the stream would carry trailing zero bytes.
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  // Base64 turns 32 digest bytes into 44 characters and adds a closing zero byte, so 45 of the 64
  // bytes are used; the returned n leaves the zero byte out.
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// A table built in the test from plain texts; `corrupt` entries get bytes that
// are not a Brotli stream.
class FixtureTable {
 public:
  // The entry records the plain text's length even when the stored bytes are corrupt. Path and
  // bytes are read back from the deques' last elements, as the path argument has been moved away
  // by then.
  void add(std::string path, std::string text, bool corrupt = false) {
    paths_.push_back(std::move(path));
    stored_.push_back(corrupt ? std::string("not brotli at all") : brotli(text));
    const std::string& s = stored_.back();
    entries_.push_back({paths_.back(), text.size(),
                        {reinterpret_cast<const unsigned char*>(s.data()), s.size()}});
  }
  Table table() const { return {entries_, script_hashes_, documents_}; }

  std::vector<std::string_view> script_hashes_;
  std::vector<DocumentHashes> documents_;

 private:
  // Deques keep their elements in place when more are pushed. In a vector a growing table would
  // move the strings, and the data pointers taken by earlier entries would dangle.
  std::deque<std::string> paths_, stored_;
  std::vector<Entry> entries_;
};

constexpr char kDoc[] = "<!doctype html><div id=\"root\"></div>";
constexpr char kScript[] = "console.log(1)";
constexpr char kStyle[] = "body{margin:0}";

class AssetsTest : public ::testing::Test {
 protected:
  AssetsTest() {
    fixture_.add("/index.html", kDoc);
    fixture_.add("/assets/app.js", kScript);
    fixture_.add("/assets/app.css", kStyle);
    fixture_.add("/about.html", "<p>about</p>");
    fixture_.add("/guide/index.html", "<p>guide</p>");
    fixture_.add("/中文.css", "p{}");
    fixture_.add("/broken.css", "p{}", /*corrupt=*/true);
    script_hash_ = sha256_source(kScript);
    // script_hashes_ holds views, so the text has to live in the member script_hash_; a temporary
    // from sha256_source would be gone before the first test reads it.
    fixture_.script_hashes_ = {script_hash_};
  }
  FixtureTable fixture_;
  std::string script_hash_;
};

TEST_F(AssetsTest, ResolvesRequestsToFiles) {
  const Table table = fixture_.table();
  struct Case {
    std::string uri;
    std::string body;
  };
  // %61 is an encoded "a", so /assets/%61pp.css has to find /assets/app.css. A path without an
  // extension finds /about.html by adding the ending and /guide/index.html by looking inside the
  // directory.
  const Case cases[] = {
      {"", kDoc},
      {"/", kDoc},
      {"quillory://app", kDoc},
      {"quillory://app/", kDoc},
      {"quillory://app/index.html?x=1#top", kDoc},
      {"/assets/app.css", kStyle},
      {"quillory://app/assets/app.css?v=2#f", kStyle},
      {"/assets/app.css/", kStyle},
      {"/assets/%61pp.css", kStyle},
      {"/%E4%B8%AD%E6%96%87.css", "p{}"},
      {"/about", "<p>about</p>"},
      {"/guide", "<p>guide</p>"},
      {"/guide/", "<p>guide</p>"},
      // Whatever names no file gets the document.
      {"/subscriptions", kDoc},
      {"/assets/missing.js", kDoc},
      {"/../assets/app.css", kDoc},
      {"/assets/./app.css", kDoc},
      {"/%FF%FE.css", kDoc},
      {"/%zz", kDoc},
      {"%", kDoc},
      {"//", kDoc},
      // A file whose bytes do not decompress falls back to the document.
      {"/broken.css", kDoc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Response r = serve(table, c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(AssetsTest, HeadersFollowTheFileServed) {
  const Table table = fixture_.table();
  const std::string policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; script-src 'self' " +
      script_hash_;

  Response doc = serve(table, "/");
  EXPECT_EQ(doc.header("Content-Type"), "text/html");
  EXPECT_EQ(doc.header("Content-Security-Policy"), policy);
  EXPECT_EQ(doc.header("Access-Control-Allow-Origin"), "quillory://app");
  // The request names a style sheet, but the document is what gets served, and the policy goes
  // with the served file.
  EXPECT_EQ(serve(table, "/broken.css").header("Content-Security-Policy"), policy);

  for (const auto& [uri, type] : std::vector<std::pair<std::string, std::string>>{
           {"/assets/app.css", "text/css"}, {"/assets/app.js", "text/javascript"}}) {
    SCOPED_TRACE(uri);
    Response r = serve(table, uri);
    EXPECT_EQ(r.header("Content-Type"), type);
    EXPECT_EQ(r.header("Content-Security-Policy"), "");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "quillory://app");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(AssetsTest, PolicyAddsInlineHashesOfItsOwnDocumentOnly) {
  const std::string_view inline_hashes[] = {"'sha256-inline'"};
  fixture_.documents_ = {{"/about.html", inline_hashes}};
  const Table table = fixture_.table();
  EXPECT_EQ(hash_list(table, "/about.html"),
            (std::vector<std::string_view>{script_hash_, "'sha256-inline'"}));
  EXPECT_EQ(hash_list(table, "/index.html"), (std::vector<std::string_view>{script_hash_}));
  EXPECT_TRUE(policy_for(table, "/about.html")
                  .ends_with("script-src 'self' " + script_hash_ + " 'sha256-inline'"));

  // With no script at all the policy stays as configured.
  fixture_.script_hashes_.clear();
  fixture_.documents_.clear();
  EXPECT_EQ(policy_for(fixture_.table(), "/index.html"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'");
}

TEST(Assets, WithoutADocumentTheAnswerIsAnError) {
  FixtureTable fixture;
  fixture.add("/index.html", kDoc, /*corrupt=*/true);
  fixture.add("/a.css", kStyle);
  // An unusable document does not keep other files from being served; only a request that ends at
  // the document fails.
  EXPECT_EQ(serve(fixture.table(), "/a.css").body, kStyle);
  EXPECT_EQ(serve(fixture.table(), "/").status, 500);
  EXPECT_EQ(lookup(fixture.table(), "/index.html"), std::nullopt);
}

// The table built from ui/dist: one document without inline script or style
// element, whose policy names exactly the script it loads.
TEST(EmbeddedAssets, DocumentPolicyNamesItsScript) {
  const Table& table = embedded();
  for (const Entry& e : table.entries) {
    SCOPED_TRACE(std::string(e.path));
    EXPECT_TRUE(lookup(table, e.path).has_value());
  }
  Response doc = serve(table, "quillory://app/");
  ASSERT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body.find("<style"), std::string::npos);
  std::smatch script;
  ASSERT_TRUE(std::regex_search(doc.body, script,
                                std::regex("<script type=\"module\" crossorigin src=\"([^\"]+)\">"
                                           "</script>")))
      << doc.body;
  // Script tags with a src are taken out first; any script tag still left would be inline and
  // would need a hash of its own.
  EXPECT_EQ(std::regex_search(std::regex_replace(doc.body, std::regex("<script[^>]*src=[^>]*>"), ""),
                              std::regex("<script")),
            false);

  std::optional<std::string> js = lookup(table, script[1].str());
  ASSERT_TRUE(js.has_value());
  // The match results point into the searched string, so the header is copied into a named
  // variable that outlives them.
  std::string policy(doc.header("Content-Security-Policy"));
  std::smatch hashes;
  // The group takes in every quoted source after 'self', each with its leading space. Comparing it
  // with one space and one digest therefore also shows that no second hash is listed.
  ASSERT_TRUE(std::regex_search(policy, hashes, std::regex("script-src 'self'((?: '[^']+')*)")))
      << policy;
  EXPECT_EQ(hashes[1].str(), " " + sha256_source(*js));

  // One byte changed without a new hash list: the digest no longer matches.
  std::string changed = *js;
  changed[0] ^= 1;
  EXPECT_NE(" " + sha256_source(changed), hashes[1].str());
}

}  // namespace
}  // namespace quillory::assets
