/*
 * Checks append::append_pdfs from end to end. Each test builds its input PDFs with the make_pdf or
 * raw_pdf helpers and joins them through join. It then reopens the result with QPDF and inspects
 * pages, catalog keys, header version, cross-reference style, encryption or errors. Expected page
 * orders are labels such as "b1", "e2": a file's label followed by a page number. Faults come back
 * as error values whose kind holds an AppendError alternative (Pdf, NoPages, TooManyPages). When
 * the qpdf tool is present, expect_checks_clean also runs its structural check on each joined
 * file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "append.hpp"
#include "core/pdf_builder.hpp"

using namespace zelvo;
using namespace append_test;

namespace {

// Turns each extra file into a span over its bytes, so tests can pass plain vectors. The spans
// point into extras, which lives until append_pdfs has returned.
error::Result<Bytes, append::AppendError> join(const Bytes& base, const std::vector<Bytes>& extras) {
  std::vector<std::span<const uint8_t>> views(extras.begin(), extras.end());
  return append::append_pdfs(base, views);
}

std::string header_version(const Bytes& pdf) {
  // Reads at most 16 bytes, which is enough for the header line of every version these tests
  // write.
  std::string head(pdf.begin(), pdf.begin() + std::min<size_t>(pdf.size(), 16));
  // Takes the text from byte 5 up to the first newline. For a file that starts "%PDF-1.7\n", this
  // is substr(5, 8 - 5) = "1.7". With no newline in those bytes, npos - 5 stays huge and substr
  // keeps the rest.
  return head.substr(5, head.find('\n') - 5);
}

// Returns without checking when the qpdf tool is absent, so this coverage exists only where the
// tool is installed. On failure the tool's report is printed with the assertion.
void expect_checks_clean(const Bytes& pdf, const char* password = nullptr) {
  if (!have_qpdf_tool()) return;
  std::string report;
  EXPECT_TRUE(qpdf_check(pdf, report, password)) << report;
}

}  // namespace

// The base carries catalog entries, a named destination, a structure tree and document info. The
// expected key set shows that /Metadata is not carried over and that /Names keeps only its /Dests
// tree. The other entries survive in the joined catalog.
TEST(Append, PagesFollowInOrderUnderANewCatalog) {
  Bytes base = make_pdf("b", 2, {}, [](QPDF& pdf) {
    // Catalog entries and trailer entries of a rendered file.
    auto root = pdf.getRoot();
    root.replaceKey("/Lang", QPDFObjectHandle::newString("en"));
    root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
    root.replaceKey("/Names", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Dests << /Names [] >> /JavaScript << /Names [] >> >>")));
    root.replaceKey("/Metadata", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "<x/>")));
    auto second = pdf.getAllPages()[1];
    auto dests = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    // The destination /end names the base's second page, so it must still resolve to output page
    // index 1 after joining.
    dests.replaceKey("/end", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 second, QPDFObjectHandle::newName("/Fit")}));
    root.replaceKey("/Dests", dests);
    auto tree = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot /ParentTreeNextKey 2 >>"));
    root.replaceKey("/StructTreeRoot", tree);
    auto info = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Invoice 7) >>"));
    pdf.getTrailer().replaceKey("/Info", info);
  });
  // A further file's keys into its own structure tree are dropped with it.
  Bytes tagged = make_pdf("e", 3, {}, [](QPDF& pdf) {
    auto page = pdf.getAllPages()[0];
    page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(0));
    page.replaceKey("/Annots", QPDFObjectHandle::parse("[ << /Type /Annot /Subtype /Link /Rect [0 0 1 1] "
                                                        "/StructParent 1 >> ]"));
  });
  // Six pages in all: 2 from the base, 3 from tagged and 1 from a plain file. That is why /Count
  // must read 6 below.
  auto joined = join(base, {tagged, make_pdf("f", 1)});
  ASSERT_TRUE(joined.ok()) << joined.error().message();

  QPDF out;
  open(out, joined.value());
  EXPECT_EQ(page_labels(out), (std::vector<std::string>{"b1", "b2", "e1", "e2", "e3", "f1"}));
  auto root = out.getRoot();
  EXPECT_EQ(root.getKeys(), (std::set<std::string>{"/Type", "/Pages", "/Dests", "/Names", "/Lang", "/MarkInfo",
                                                   "/StructTreeRoot"}));
  // Of the name dictionary only the destinations' tree stays.
  EXPECT_EQ(root.getKey("/Names").getKeys(), (std::set<std::string>{"/Dests"}));
  // Compared by object id, so the destination must point at the very page object in the output.
  EXPECT_EQ(root.getKey("/Dests").getKey("/end").getArrayItem(0).getObjGen(), out.getAllPages()[1].getObjGen());
  // The structure tree is the base's, with its value unchanged.
  EXPECT_EQ(root.getKey("/StructTreeRoot").getKey("/ParentTreeNextKey").getIntValue(), 2);
  EXPECT_EQ(root.getKey("/Lang").getUTF8Value(), "en");
  auto appended = out.getAllPages()[2];
  // Output page 2 is tagged's first page. Both its /StructParents and its link annotation's
  // /StructParent are removed.
  EXPECT_FALSE(appended.hasKey("/StructParents"));
  EXPECT_FALSE(appended.getKey("/Annots").getArrayItem(0).hasKey("/StructParent"));
  EXPECT_EQ(root.getKey("/Pages").getKey("/Count").getIntValue(), 6);
  // Document info comes from the base's trailer.
  EXPECT_EQ(out.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Invoice 7");
  expect_checks_clean(joined.value());
}

// The extra's pages get MediaBox, Resources and Rotate only by inheriting them from their parent
// node. After joining, these values must sit on the pages themselves, because the pages hang from
// a new page-tree node.
TEST(Append, InheritedAttributesLandOnEachPage) {
  // The page-tree node holds MediaBox, Resources and Rotate 180; the second
  // page keeps its own Rotate 90.
  Bytes extra = make_pdf("x", 0, {}, [](QPDF& pdf) {
    auto pages = pdf.getRoot().getKey("/Pages");
    auto p1 = make_page(pdf, "x1", false);
    auto p2 = make_page(pdf, "x2", false);
    p2.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    // This donor page is never listed in /Kids. Only its /Resources dictionary is used, and that
    // dictionary must hold font /F1 for the check below.
    auto resources = make_page(pdf, "r").getKey("/Resources");
    pages.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 400]"));
    pages.replaceKey("/Resources", resources);
    pages.replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
    for (auto p : {p1, p2}) p.replaceKey("/Parent", pages);
    pages.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{p1, p2}));
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
  });
  auto joined = join(make_pdf("b", 1), {extra});
  ASSERT_TRUE(joined.ok()) << joined.error().message();

  QPDF out;
  open(out, joined.value());
  auto pages = out.getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  // Indices 1 and 2 are the extra's pages; index 0 is the base page.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(pages[i].getKey("/MediaBox").unparse(), "[ 0 0 300 400 ]");
    EXPECT_TRUE(pages[i].getKey("/Resources").getKey("/Font").hasKey("/F1"));
  }
  // The inherited Rotate 180 lands on x1, while x2's own Rotate 90 wins over the inherited value.
  EXPECT_EQ(pages[1].getKey("/Rotate").getIntValue(), 180);
  EXPECT_EQ(pages[2].getKey("/Rotate").getIntValue(), 90);
  // Inheritance must not spill onto the base page.
  EXPECT_FALSE(pages[0].hasKey("/Rotate"));
  // The new page-tree node carries no attribute to inherit.
  EXPECT_FALSE(out.getRoot().getKey("/Pages").hasKey("/MediaBox"));
  expect_checks_clean(joined.value());
}

// The joined header takes the highest version among the inputs, whichever file holds it. The
// base's 1.7 beats an extra's 1.4, and an extra's 2.0 beats the base's 1.7.
TEST(Append, HeaderNamesTheHighestVersion) {
  struct Case {
    const char* base;
    const char* extra;
    const char* expected;
  } cases[] = {{"1.7", "2.0", "2.0"}, {"1.7", "1.4", "1.7"}, {"1.4", "1.5", "1.5"}};
  for (const auto& c : cases) {
    WriteOptions base_opts, extra_opts;
    base_opts.version = c.base;
    extra_opts.version = c.extra;
    auto joined = join(make_pdf("b", 1, base_opts), {make_pdf("e", 1, extra_opts)});
    ASSERT_TRUE(joined.ok()) << joined.error().message();
    // The message names the version pair, because all three cases run inside one test.
    EXPECT_EQ(header_version(joined.value()), c.expected) << c.base << " + " << c.extra;
  }
}

TEST(Append, FaultsAreReportedAsValues) {
  const Bytes not_pdf = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const Bytes good = make_pdf("g", 1);

  // The first unreadable file decides; files after it change nothing.
  for (const auto& extras : {std::vector<Bytes>{not_pdf}, std::vector<Bytes>{not_pdf, good}}) {
    auto joined = join(good, extras);
    ASSERT_FALSE(joined.ok());
    const auto* pdf = std::get_if<append::AppendError::Pdf>(&joined.error().kind);
    ASSERT_NE(pdf, nullptr);
    // The reader message names the failing input, and the first extra is called "appended PDF 1".
    EXPECT_NE(pdf->reader_message.find("appended PDF 1"), std::string::npos) << pdf->reader_message;
    // rfind at position 0 can only match at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(joined.error().message().rfind("malformed PDF input: ", 0), 0u);
  }
  auto bad_base = join(not_pdf, {good});
  ASSERT_FALSE(bad_base.ok());
  // A base that fails to read is named "base PDF" instead of by a number.
  EXPECT_NE(std::get<append::AppendError::Pdf>(bad_base.error().kind).reader_message.find("base PDF"),
            std::string::npos);
  // An empty byte vector as the base is a read fault, not a page-less file.
  auto empty_base = join({}, {good});
  ASSERT_FALSE(empty_base.ok());
  EXPECT_TRUE(std::holds_alternative<append::AppendError::Pdf>(empty_base.error().kind));

  // No page anywhere; an unreadable file after page-less ones still wins.
  const Bytes no_pages = make_pdf("n", 0);
  auto none = join(no_pages, {no_pages, no_pages});
  ASSERT_FALSE(none.ok());
  // NoPages needs every file to read cleanly and have zero pages.
  EXPECT_TRUE(std::holds_alternative<append::AppendError::NoPages>(none.error().kind));
  EXPECT_EQ(none.error().message(), "no pages to append: inputs contain no pages");
  // A read fault in the last file outranks NoPages, so NoPages is reported only when every input
  // reads.
  auto none_then_bad = join(no_pages, {no_pages, not_pdf});
  ASSERT_FALSE(none_then_bad.ok());
  EXPECT_TRUE(std::holds_alternative<append::AppendError::Pdf>(none_then_bad.error().kind));

  // A base without pages still takes the pages of the further files.
  auto from_extra = join(no_pages, {make_pdf("e", 2)});
  ASSERT_TRUE(from_extra.ok()) << from_extra.error().message();
  QPDF out;
  open(out, from_extra.value());
  EXPECT_EQ(page_labels(out), (std::vector<std::string>{"e1", "e2"}));
  expect_checks_clean(from_extra.value());
}

// An extra's link to its own third page must be remapped to that page's copy. The single base page
// shifts e3 to output index 3.
TEST(Append, LinksBetweenPagesOfAnAppendedFileSurvive) {
  Bytes extra = make_pdf("e", 3, {}, [](QPDF& pdf) {
    auto pages = pdf.getAllPages();
    auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
    link.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pages[2], name("/Fit")}));
    pages[0].replaceKey("/Annots",
                        QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(link)}));
  });
  auto joined = join(make_pdf("b", 1), {extra});
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  QPDF out;
  open(out, joined.value());
  auto pages = out.getAllPages();
  ASSERT_EQ(pages.size(), 4u);
  // The annotation sits on e1, which is output page 1.
  auto dest = pages[1].getKey("/Annots").getArrayItem(0).getKey("/Dest").getArrayItem(0);
  EXPECT_EQ(dest.getObjGen(), pages[3].getObjGen());
  expect_checks_clean(joined.value());
}

TEST(Append, StreamsAreWrittenAsRead) {
  // An uncompressed content stream stays uncompressed; a hex-encoded one
  // keeps its filter.
  Bytes extra = make_pdf("e", 1, {}, [](QPDF& pdf) {
    auto page = pdf.getAllPages()[0];
    auto hex = QPDFObjectHandle::newStream(&pdf);
    std::string text = "BT /F1 12 Tf 72 700 Td (hx) Tj ET";
    std::string encoded;
    // Hex-encodes each byte as two uppercase digits, high nibble first: 'B' (0x42) becomes "42".
    for (unsigned char ch : text) {
      const char* digits = "0123456789ABCDEF";
      encoded += digits[ch >> 4];
      encoded += digits[ch & 15];
    }
    // The trailing '>' is the end marker of ASCIIHexDecode data; the decode parameters are null.
    hex.replaceStreamData(encoded + ">", name("/ASCIIHexDecode"), QPDFObjectHandle::newNull());
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{page.getKey("/Contents"), hex}));
  });
  auto joined = join(make_pdf("b", 1), {extra});
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  std::string text(joined.value().begin(), joined.value().end());
  // The base's content is found verbatim in the output bytes. With no /FlateDecode anywhere, no
  // stream has been compressed by the join.
  EXPECT_NE(text.find("(b1) Tj ET"), std::string::npos);
  EXPECT_NE(text.find("/ASCIIHexDecode"), std::string::npos);
  EXPECT_EQ(text.find("/FlateDecode"), std::string::npos);
  expect_checks_clean(joined.value());
}

TEST(Append, CrossReferenceStyleFollowsTheBase) {
  WriteOptions streams;
  streams.object_streams = true;
  // Object streams need PDF 1.5, so the version is raised along with them.
  streams.version = "1.5";
  // A further file packed in object streams is taken apart either way.
  auto classic = join(make_pdf("b", 1), {make_pdf("e", 2, streams)});
  auto packed = join(make_pdf("b", 1, streams), {make_pdf("e", 2)});
  ASSERT_TRUE(classic.ok() && packed.ok());
  std::string classic_text(classic.value().begin(), classic.value().end());
  std::string packed_text(packed.value().begin(), packed.value().end());
  // The classic result has an "xref" table and no /ObjStm, even though its extra was packed. The
  // packed result has a cross-reference stream (/XRef) and no such table.
  EXPECT_NE(classic_text.find("\nxref\n"), std::string::npos);
  EXPECT_EQ(classic_text.find("/ObjStm"), std::string::npos);
  EXPECT_EQ(packed_text.find("\nxref\n"), std::string::npos);
  EXPECT_NE(packed_text.find("/XRef"), std::string::npos);
  for (const auto* pdf : {&classic.value(), &packed.value()}) {
    QPDF out;
    open(out, *pdf);
    EXPECT_EQ(page_labels(out), (std::vector<std::string>{"b1", "e1", "e2"}));
    expect_checks_clean(*pdf);
  }
}

// Two runs on the same inputs must give identical bytes.
TEST(Append, UnencryptedResultIsAFunctionOfItsInputs) {
  Bytes base = make_pdf("b", 1), extra = make_pdf("e", 1);
  auto first = join(base, {extra});
  auto second = join(base, {extra});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
}

TEST(Append, EncryptedBase) {
  // Opens with an empty user password: read, and written encrypted again.
  WriteOptions open_lock;
  open_lock.encrypt = true;
  auto joined = join(make_pdf("b", 2, open_lock), {make_pdf("e", 1)});
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  QPDF out;
  open(out, joined.value());
  // The output keeps the base's encryption.
  EXPECT_TRUE(out.isEncrypted());
  EXPECT_EQ(page_labels(out), (std::vector<std::string>{"b1", "b2", "e1"}));
  expect_checks_clean(joined.value());

  // Needs a user password: it cannot be read.
  WriteOptions locked = open_lock;
  locked.user_password = "user secret";
  auto refused = join(make_pdf("b", 1, locked), {make_pdf("e", 1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(std::holds_alternative<append::AppendError::Pdf>(refused.error().kind));
  // An encrypted further file that opens with the empty password joins in.
  auto extra_locked = join(make_pdf("b", 1), {make_pdf("e", 1, open_lock)});
  ASSERT_TRUE(extra_locked.ok()) << extra_locked.error().message();
  QPDF plain;
  open(plain, extra_locked.value());
  // Encryption follows the base only: an encrypted extra still yields a plain output.
  EXPECT_FALSE(plain.isEncrypted());
  EXPECT_EQ(page_labels(plain), (std::vector<std::string>{"b1", "e1"}));
}

// ordered_page_ids lists page object ids in page-tree order. Here /Kids order is the expected
// order, since /Kids lists the three pages directly.
TEST(Append, OrderedPageIdsFollowThePageTree) {
  Bytes pdf_bytes = make_pdf("p", 3);
  QPDF pdf;
  open(pdf, pdf_bytes);
  auto ids = append::ordered_page_ids(pdf);
  ASSERT_EQ(ids.size(), 3u);
  auto kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ids[i], kids.getArrayItem(i).getObjGen());
}

namespace {

// The raw files below put this catalog first and point its page tree at object 2. That is why
// pages and nodes refer to 2 0 R as their root.
const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>";

// A page tree `levels` nodes deep above its one page.
Bytes deep_page_tree(int levels) {
  // Node i is referenced as object i + 2 and lists object i + 3, so the chain ends at the page.
  // For levels = 2: the catalog is 1, the nodes are 2 -> 3 -> 4, and the page is 4. The page
  // carries no /Parent.
  std::vector<std::string> objects = {kCatalog};
  for (int i = 0; i < levels; ++i) {
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R] /Count 1 >>");
  }
  objects.push_back("<< /Type /Page /MediaBox [0 0 10 10] >>");
  return raw_pdf(objects);
}

// One page whose resources start a chain of `length` references.
Bytes long_reference_chain(int length) {
  // The page is object 3, and its resources are object 4, the first link. Link i (object i + 4)
  // points to object i + 5, and the empty dictionary closes the chain. For length = 2: 4 -> 5 ->
  // 6, where object 6 is "<< >>".
  std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources 4 0 R >>"};
  for (int i = 0; i < length; ++i) objects.push_back("<< /Next " + std::to_string(i + 5) + " 0 R >>");
  objects.push_back("<< >>");
  return raw_pdf(objects);
}

}  // namespace

// Each damaged file is joined after a good one-page base while stdout and stderr are captured, and
// both must stay empty. A read fault must come back as an error; every other case must succeed.
TEST(Append, DamagedFilesNeverCrashOrPrint) {
  const Bytes good = raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage});
  const Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  struct Case {
    const char* what;
    Bytes pdf;
    int pages;  // pages it adds, or -1 for a read fault
  } cases[] = {
      {"truncated", truncated, -1},
      {"garbage after the header", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0xff, 0x00, 'x'}, -1},
      {"page-tree node among its own kids", raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", kPage}), 1},
      {"loop of parents",
       raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 4 0 R >>", kPage,
                "<< /Type /Pages /Parent 2 0 R /Rotate 90 >>"}),
       1},
      {"page listed twice", raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", kPage}), 2},
      {"kids that are no pages",
       raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 5 0 R (x) 99 0 R 4 0 R] /Count 4 >>", kPage, "null"}), 1},
      {"page held directly in kids",
       raw_pdf({kCatalog, "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 5 5] >>] /Count 1 >>"}), 1},
      {"no page tree", raw_pdf({"<< /Type /Catalog >>"}), 0},
      {"nesting deeper than the reader takes",
       raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /Foo " + std::string(5000, '[') + std::string(5000, ']') + " >>"}),
       0},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto joined = join(good, {c.pdf});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    // -1 marks an expected read fault, which leaves no result to open.
    if (c.pages < 0) {
      EXPECT_FALSE(joined.ok()) << c.what;
      continue;
    }
    ASSERT_TRUE(joined.ok()) << c.what << ": " << joined.error().message();
    QPDF out;
    open(out, joined.value());
    // 1 for the good base page plus the pages the damaged file adds. A page listed twice counts
    // twice, kids that are not pages are skipped, and the over-deep page adds none.
    EXPECT_EQ(out.getAllPages().size(), 1u + c.pages) << c.what;
    expect_checks_clean(joined.value());
  }
}

TEST(Append, DeepStructuresDoNotExhaustTheStack) {
  // Deep enough to overflow a call stack that took one frame per level.
  const Bytes good = make_pdf("g", 1);
  // 50,000 nested page-tree nodes and a 150,000-long /Next chain hanging from a page's resources.
  // Each is tried both as an extra and as the base.
  for (const auto& [what, pdf] : {std::pair{"page tree", deep_page_tree(50000)},
                                  std::pair{"reference chain", long_reference_chain(150000)}}) {
    auto as_extra = join(good, {pdf});
    ASSERT_TRUE(as_extra.ok()) << what << ": " << as_extra.error().message();
    auto as_base = join(pdf, {good});
    ASSERT_TRUE(as_base.ok()) << what << ": " << as_base.error().message();
    QPDF out;
    open(out, as_extra.value());
    // One page comes from good and one from the deep file.
    EXPECT_EQ(out.getAllPages().size(), 2u) << what;
  }
}

TEST(Append, PageCountIsCappedBeforeAnyPageIsCopied) {
  // A tree listing one page object `listings` times: each listing would
  // become a page of its own.
  auto listed = [](size_t listings) {
    std::string kids;
    for (size_t i = 0; i < listings; ++i) kids += "3 0 R ";
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>", kPage});
  };
  const Bytes one = make_pdf("g", 1);
  // Exactly kMaxPages listings reach the cap on their own, so one more page from any file passes
  // it.
  const Bytes at_cap = listed(append::kMaxPages);
  const Bytes million = listed(1'000'000);
  struct Case {
    const char* what;
    const Bytes& base;
    std::vector<Bytes> extras;
  } cases[] = {
      {"a million listings appended", one, {million}},
      {"a million listings as the base", million, {one}},
      {"the cap reached by the base, passed by one more page", at_cap, {one}},
      {"the cap passed by the second of two files", one, {one, at_cap}},
  };
  // Each case fails with TooManyPages, whose message names the cap of 100000. This holds whether
  // the excess comes from the base, from an extra, or from the sum over several files.
  for (const auto& c : cases) {
    auto joined = join(c.base, c.extras);
    ASSERT_FALSE(joined.ok()) << c.what;
    EXPECT_TRUE(std::holds_alternative<append::AppendError::TooManyPages>(joined.error().kind)) << c.what;
    EXPECT_EQ(joined.error().message(), "too many pages: a joined document may have at most 100000 pages");
  }
  // Up to the cap, every listing is a page.
  auto many = join(one, {listed(1000)});
  ASSERT_TRUE(many.ok()) << many.error().message();
  QPDF out;
  open(out, many.value());
  EXPECT_EQ(out.getAllPages().size(), 1001u);
}
