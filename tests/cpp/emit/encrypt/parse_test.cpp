// Reading the writer's own files back: strings, cross-reference lines,
// trailer keys, and stream data that contain the keywords around them.
#include <gtest/gtest.h>

#include "emit/encrypt/parse.hpp"
#include "emit/encrypt/rewrite.hpp"
#include "emit/encrypt/serialize.hpp"
#include "emit/pdf/writer.hpp"
#include "error.hpp"

using namespace zelvo;
using namespace zelvo::emit::encrypt;

// Each case gives the dictionary text, the decoded bytes of each string, and each string's span
// [start, end) in the text, delimiters included.
TEST(Parse, FindsAndDecodesStrings) {
  struct Case {
    const char* dict;
    std::vector<std::string> bytes;
    std::vector<std::pair<size_t, size_t>> spans;
  } cases[] = {
      {"(a\\)b)", {"a)b"}, {{0, 6}}},
      {"<< /T (x(y)z) >>", {"x(y)z"}, {{6, 13}}},
      {"(\\n\\r\\t\\b\\f\\\\\\q)", {"\n\r\t\b\f\\q"}, {{0, 16}}},
      {"(\\101\\0612\\7)", {"A12\x07"}, {{0, 13}}},
      {"<< /ID [<41 42 4> <>] /K <<>> >>", {"AB@", ""}, {{8, 17}, {18, 20}}},
      {"<< /Type /Page /Kids [ 3 0 R ] >>", {}, {}},
      {"(unterminated", {"unterminated"}, {{0, 13}}},
      {"<< /S <4A", {"J"}, {{6, 9}}},
  };
  for (const auto& c : cases) {
    const auto found = parse::find_strings(c.dict);
    ASSERT_EQ(found.size(), c.bytes.size()) << c.dict;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].bytes, c.bytes[i]) << c.dict;
      EXPECT_EQ(std::make_pair(found[i].start, found[i].end), c.spans[i]) << c.dict;
    }
  }
}

TEST(Parse, TrailerKeysAndCrossReferenceLines) {
  const std::string trailer = "trailer\n<< /Size 35 /Root 1 0 R /Info 34 0 R >>";
  // ref_after reads the number after a key. A missing key gives nullopt, while a key followed by a
  // non-number or nothing gives 0.
  EXPECT_EQ(parse::ref_after(trailer, "/Size"), 35u);
  EXPECT_EQ(parse::ref_after(trailer, "/Root"), 1u);
  EXPECT_EQ(parse::ref_after(trailer, "/Info"), 34u);
  EXPECT_EQ(parse::ref_after("<< /Size 4 >>", "/Info"), std::nullopt);
  EXPECT_EQ(parse::ref_after("<< /Root x >>", "/Root"), 0u);
  EXPECT_EQ(parse::ref_after("<< /Size", "/Size"), 0u);

  // Only in-use "n" entries give an offset. Free "f" entries, subsection headers and other lines
  // give nullopt.
  EXPECT_EQ(parse::xref_entry_offset("0000000015 00000 n\r"), 15u);
  EXPECT_EQ(parse::xref_entry_offset("0000004711 00000 n "), 4711u);
  EXPECT_EQ(parse::xref_entry_offset("0000000000 65535 f\r"), std::nullopt);
  EXPECT_EQ(parse::xref_entry_offset("0 35"), std::nullopt);
  EXPECT_EQ(parse::xref_entry_offset("trailer"), std::nullopt);
  EXPECT_EQ(parse::xref_entry_offset("<< /Size 3 /Root 1 0 R n"), std::nullopt);
  // Offsets past 4 GiB keep their value.
  EXPECT_EQ(parse::xref_entry_offset("9876543210 00000 n\r"), 9876543210u);
  // The free entries are dropped, leaving the offsets of the two in-use objects in table order.
  EXPECT_EQ(parse::parse_xref_entries("\n0 4\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000000 65535 f\r\n"
                                      "0000000074 00000 n\r\ntrailer\n<< /Size 4 >>\n"),
            (std::vector<uint64_t>{9, 74}));

  auto length = parse::length_value("\n<< /Length 1234 /Length1 99 /S (/Length 5) >>\n");
  ASSERT_TRUE(length);
  // The digits of 1234 start at 12, after "\n<< /Length ". The /Length1 key and the "/Length 5"
  // inside a string are not matched.
  EXPECT_EQ(length->start, 12u);
  EXPECT_EQ(length->size, 4u);
  length = parse::length_value("<< /T (/Length 5) /Length1 9 /Length 77 >>");
  ASSERT_TRUE(length);
  EXPECT_EQ(length->size, 2u);
  EXPECT_FALSE(parse::length_value("<< /Length1 9 >>"));
}

TEST(Parse, ReadsTheWritersObjectsWhateverTheirContent) {
  // Stream data holding every keyword the reader looks for, data that end
  // in a carriage return, and strings holding them too.
  const std::string tricky = "x endstream\nendobj\nstream\ntrailer\nstartxref\n9 0 obj\r";
  const std::string binary = std::string("\0\r\n\xFF", 4) + "\r";
  emit::pdf::Writer writer;
  writer.begin_object(1).begin_dict().key("Type").name("Catalog").key("Pages").ref(2).end_dict();
  writer.end_object();
  writer.begin_object(2).begin_dict().key("Title").literal_string("stream\nendstream endobj (x").key("ID")
      .hex_string("\x01\x02").end_dict();
  writer.end_object();
  writer.stream_object(3, tricky);
  // Skipping number 4 leaves a gap that must come back as a free entry.
  writer.stream_object(5, binary);  // object 4 is never written
  auto last = writer.begin_stream(6, 0);
  last.key("Type").name("Metadata");
  writer.end_stream("");
  // finish takes 1 as the catalog and 2 as the information dictionary, as the trailer checks below
  // confirm.
  const std::string pdf = std::move(writer).finish(1, 2);

  const auto file = parse::read(pdf);
  // /Size 7 covers numbers 0 to 6, including the free 0 and the gap at 4.
  EXPECT_EQ(file.trailer.size, 7u);
  EXPECT_EQ(file.trailer.root, 1u);
  EXPECT_EQ(file.trailer.info, 2u);
  ASSERT_EQ(file.objects.size(), 5u);
  std::vector<uint32_t> numbers;
  for (const auto& o : file.objects) numbers.push_back(o.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 5, 6}));
  EXPECT_EQ(file.objects[0].dict, "\n<< /Type /Catalog /Pages 2 0 R >>\n");
  EXPECT_FALSE(file.objects[0].stream);
  ASSERT_EQ(file.objects[1].strings.size(), 2u);
  EXPECT_EQ(file.objects[1].strings[0].bytes, "stream\nendstream endobj (x");
  EXPECT_EQ(file.objects[1].strings[1].bytes, "\x01\x02");
  EXPECT_FALSE(file.objects[1].stream);
  EXPECT_EQ(file.objects[2].stream, tricky);
  EXPECT_EQ(file.objects[3].stream, binary);
  EXPECT_EQ(file.objects[4].stream, "");
  // The writer puts /Length first, before the keys added through the stream handle.
  EXPECT_EQ(file.objects[4].dict, "\n<< /Length 0 /Type /Metadata >>\n");

  // Encrypted, the gap at 4 stays a free entry and the security dictionary
  // takes 7.
  const std::string sealed = rewrite(pdf, Encryption{});
  EXPECT_NE(sealed.find("xref\n0 8\n0000000000 65535 f \n"), std::string::npos);
  const auto again = parse::read(sealed);
  ASSERT_EQ(again.objects.size(), 6u);
  EXPECT_EQ(again.objects[5].number, 7u);
  EXPECT_EQ(again.trailer.size, 8u);
  // A 54-byte stream becomes vector plus four blocks; the 5-byte one two blocks.
  EXPECT_EQ(again.objects[2].stream->size(), 16u + 64u);
  EXPECT_EQ(again.objects[3].stream->size(), 32u);
  EXPECT_EQ(again.objects[4].stream->size(), 32u);
  // Strings are replaced by hexadecimal strings of vector and ciphertext.
  ASSERT_EQ(again.objects[1].strings.size(), 2u);
  // The 26-byte title pads to 32, plus the 16-byte vector, giving 48.
  EXPECT_EQ(again.objects[1].strings[0].bytes.size(), 16u + 32u);
  EXPECT_EQ(again.objects[1].strings[1].bytes.size(), 32u);
  EXPECT_EQ(again.objects[1].dict.find("/Title <"), 4u);
  // A dictionary with no strings passes through unchanged.
  EXPECT_EQ(again.objects[0].dict, "\n<< /Type /Catalog /Pages 2 0 R >>\n");
}

TEST(Parse, AnEarlierIdentifierGivesWayToARandomOne) {
  emit::pdf::Writer writer;
  writer.begin_object(1).begin_dict().key("Type").name("Catalog").end_dict();
  writer.end_object();
  const std::array<uint8_t, 16> fixed{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                      0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
  // A fixed identifier and no information dictionary are given to the writer.
  const std::string pdf = std::move(writer).finish(1, std::nullopt, fixed);
  ASSERT_NE(pdf.find("/ID [<ABABABAB"), std::string::npos);
  const std::string sealed = rewrite(pdf, Encryption{});
  EXPECT_EQ(sealed.find("ABABABAB"), std::string::npos);
  EXPECT_EQ(sealed.find("/Info"), std::string::npos);
  // The security dictionary takes 2, so /Size is 3. /Info is left out because none was written.
  EXPECT_NE(sealed.find("<< /Size 3 /Root 1 0 R /Encrypt 2 0 R /ID [<"), std::string::npos);
}

TEST(Parse, ALiteralStringBecomesOneEncryptedHexString) {
  std::vector<parse::Object> objects(1);
  objects[0].dict = "<< /T (a\\)b) /N /x >>";
  objects[0].strings = parse::find_strings(objects[0].dict);
  ASSERT_EQ(objects[0].strings.size(), 1u);
  EXPECT_EQ(objects[0].strings[0].bytes, "a)b");
  // The key only has to be valid in size, since just the lengths and the surrounding text are
  // checked.
  const std::array<uint8_t, 32> key{};
  encrypt_objects(objects, key);
  // Vector plus one block: 32 bytes, 64 hexadecimal digits.
  EXPECT_EQ(objects[0].dict.size(), std::string("<< /T <> /N /x >>").size() + 64);
  EXPECT_EQ(objects[0].dict.substr(0, 7), "<< /T <");
  // The 7-character prefix plus the 64 digits put the closing part at 71.
  EXPECT_EQ(objects[0].dict.substr(71), "> /N /x >>");
}

TEST(Parse, BrokenLayoutsStopWithTheirMessages) {
  const auto message = [](const std::string& pdf) {
    try {
      parse::read(pdf);
    } catch (const error::Panic& p) {
      return p.message;
    }
    // A layout that parses without error returns this marker, so it fails the message comparison.
    return std::string("no panic");
  };
  // Each input breaks one structural rule, and the message names the rule it broke.
  EXPECT_EQ(message("%PDF-1.7\n"), "a PDF tail has startxref");
  EXPECT_EQ(message("startxref\n999\n%%EOF"), "the cross-reference table lies inside the file");
  EXPECT_EQ(message("%PDF-1.7\nxref\n0 1\nstartxref\n9\n%%EOF"), "a PDF has a trailer");
  EXPECT_EQ(message("%PDF-1.7\nxref\n0 1\ntrailer\n<< /Root 1 0 R >>\nstartxref\n9\n%%EOF"), "trailer has /Size");
  EXPECT_EQ(message("%PDF-1.7\nxref\n0 1\ntrailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF"), "trailer has /Root");
  EXPECT_EQ(message("1 0 xbj\nxref\n0 2\n0000000000 00000 n\r\ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n8\n%%EOF"),
            "object starts with `obj`");
  // The stream's data is followed by endobj instead of endstream.
  const std::string unended = "1 0 obj\n<< /Length 3 >>\nstream\nabc\nendobj\n";
  EXPECT_EQ(message(unended + "xref\n0 2\n0000000000 00000 n\r\ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n" +
                    std::to_string(unended.size()) + "\n%%EOF"),
            "stream has endstream");
}
