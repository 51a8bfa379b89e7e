#include "append.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelvo::append {
namespace {

// Page attributes a page may take from its ancestors, in the order collected.
constexpr std::array<const char*, 4> kInheritedKeys = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
// Ancestors visited when collecting them; a damaged tree may loop.
constexpr int kMaxAncestors = 64;
// What the base's catalog says about its own pages, kept in the new catalog:
// named destinations (its internal links), language, and tagging.
constexpr std::array<const char*, 4> kKeptCatalogKeys = {"/Dests", "/Lang", "/MarkInfo", "/StructTreeRoot"};

// Reads one whole file. The reader's warnings stay inside it and every output
// stream of its logger is discarded, so nothing reaches the process's
// standard streams. A file that opens with an empty user password is
// decrypted; any other encrypted file fails to open.
std::unique_ptr<QPDF> read_pdf(std::span<const uint8_t> bytes, const std::string& description,
                               const std::string& password = {}) {
  auto pdf = std::make_unique<QPDF>();
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  pdf->setLogger(logger);
  pdf->setSuppressWarnings(true);
  static const char kNoBytes = 0;
  const char* data = bytes.empty() ? &kNoBytes : reinterpret_cast<const char*>(bytes.data());
  pdf->processMemoryFile(description.c_str(), data, bytes.size(), password.empty() ? nullptr : password.c_str());
  return pdf;
}

// Whether a message of the reader names running out of memory as its cause.
bool names_out_of_memory(std::string_view text) {
  return text.ends_with("std::bad_alloc");
}

// The reader recovers from an object it cannot read by taking it as null and
// recording a warning, also when it ran out of memory reading it; the file
// is not at fault then, and its content must not be dropped.
void throw_if_short_of_memory(QPDF& pdf) {
  for (const QPDFExc& warning : pdf.getWarnings())
    if (names_out_of_memory(warning.what())) throw std::bad_alloc();
}

// The pages of a document in page-tree order, walked with an explicit stack
// so that a deep tree cannot exhaust the call stack. Damaged trees are
// passed over: a page-tree node met a second time is not entered again (so
// loops end), entries that are not dictionaries are no pages and are left
// out, a page held directly in /Kids becomes an object of its own, and a
// page listed twice is listed again as a copy, as every page of a tree must
// be an object of its own. The walk stops once it has found more than
// `max_pages` pages, before any such copy is made.
std::vector<QPDFObjectHandle> list_pages(QPDF& pdf, size_t max_pages = SIZE_MAX) {
  std::vector<QPDFObjectHandle> pages;
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return pages;
  std::set<QPDFObjGen> entered, listed;
  struct Level {
    QPDFObjectHandle kids;
    int next;
  };
  std::vector<Level> stack;
  auto enter = [&](QPDFObjectHandle node) {
    if (node.isIndirect() && !entered.insert(node.getObjGen()).second) return;
    stack.push_back({node.getKey("/Kids"), 0});
  };
  if (root.getKey("/Kids").isArray()) {
    enter(root);
  } else {
    // A root that is itself a page.
    stack.push_back({QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{root}), 0});
  }
  while (!stack.empty() && pages.size() <= max_pages) {
    Level& level = stack.back();
    if (level.next >= level.kids.getArrayNItems()) {
      stack.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    if (!kid.isDictionary()) continue;
    if (kid.getKey("/Kids").isArray()) {
      enter(kid);
      continue;
    }
    pages.push_back(kid);
  }
  if (pages.size() > max_pages) return pages;
  for (auto& page : pages) {
    if (!page.isIndirect()) {
      page = pdf.makeIndirectObject(page);
    } else if (!listed.insert(page.getObjGen()).second) {
      page = pdf.makeIndirectObject(page.shallowCopy());
    }
  }
  return pages;
}

// Gives the page dictionary every inherited attribute it lacks, taken from
// the nearest ancestor that holds it. The walk ends quietly at a missing,
// direct or non-dictionary parent.
void push_inherited_attributes(QPDFObjectHandle page) {
  if (!page.isDictionary()) return;
  std::array<std::optional<QPDFObjectHandle>, kInheritedKeys.size()> found;
  QPDFObjectHandle node = page;
  for (int ancestors = 0;; ++ancestors) {
    for (size_t i = 0; i < kInheritedKeys.size(); ++i) {
      if (!found[i] && node.hasKey(kInheritedKeys[i])) found[i] = node.getKey(kInheritedKeys[i]);
    }
    if (ancestors == kMaxAncestors) break;
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (!parent.isIndirect() || !parent.isDictionary()) break;
    node = parent;
  }
  for (size_t i = 0; i < kInheritedKeys.size(); ++i) {
    if (found[i] && !page.hasKey(kInheritedKeys[i])) page.replaceKey(kInheritedKeys[i], *found[i]);
  }
}

// The explicit destination (an array) that a named destination of `pdf`
// stands for, looked up in its catalog's /Dests dictionary and in its
// /Names /Dests name tree; nothing when neither holds it. A damaged tree
// resolves nothing rather than failing the join.
std::optional<QPDFObjectHandle> named_destination(QPDF& pdf, QPDFObjectHandle name) {
  std::string key;
  if (name.isName()) key = name.getName().substr(1);
  else if (name.isString()) key = name.getUTF8Value();
  else return std::nullopt;
  QPDFObjectHandle catalog = pdf.getRoot();
  QPDFObjectHandle found;
  try {
    QPDFObjectHandle dests = catalog.getKey("/Dests");
    if (dests.isDictionary() && dests.hasKey("/" + key)) {
      found = dests.getKey("/" + key);
    } else {
      QPDFObjectHandle tree = catalog.getKey("/Names").getKey("/Dests");
      if (!tree.isDictionary() || !QPDFNameTreeObjectHelper(tree, pdf, false).findObject(key, found)) return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (found.isDictionary()) found = found.getKey("/D");
  if (!found.isArray()) return std::nullopt;
  return found;
}

// An appended file's catalog is left behind, so its links to its own named
// destinations would look the names up in the base's: each becomes the
// explicit destination it stood for, and a name its file did not define, or
// one that names no page of it (a link that led nowhere), is dropped rather
// than left to match one of the base's.
void resolve_named_links(QPDF& pdf, std::vector<QPDFObjectHandle>& pages) {
  std::set<QPDFObjGen> page_ids;
  for (auto& page : pages) page_ids.insert(page.getObjGen());
  const auto on_a_page = [&](QPDFObjectHandle destination) {
    if (destination.getArrayNItems() == 0) return false;
    QPDFObjectHandle page = destination.getArrayItem(0);
    return page.isIndirect() && page_ids.count(page.getObjGen()) > 0;
  };
  for (auto& page : pages) {
    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (!annotations.isArray()) continue;
    for (auto& annotation : annotations.getArrayAsVector()) {
      if (!annotation.isDictionary()) continue;
      // The destination sits in /Dest, or in the /D of a go-to action.
      QPDFObjectHandle action = annotation.getKey("/A");
      const bool in_action = !annotation.hasKey("/Dest") && action.isDictionary() &&
                             action.getKey("/S").isNameAndEquals("/GoTo");
      QPDFObjectHandle holder = in_action ? action : annotation;
      const char* key = in_action ? "/D" : "/Dest";
      QPDFObjectHandle target = holder.getKey(key);
      if (!target.isName() && !target.isString()) continue;
      std::optional<QPDFObjectHandle> explicit_target = named_destination(pdf, target);
      if (explicit_target && on_a_page(*explicit_target))
        holder.replaceKey(key, explicit_target->shallowCopy());
      else
        annotation.removeKey(in_action ? "/A" : "/Dest");
    }
  }
}

// Copies the pages of one further file, and everything they reach except
// their old page tree, into the base document. All pages of the file are
// copied in one pass, so references between them (link destinations, for
// instance) survive. Objects are taken from a work list rather than by
// recursion, so a long chain of references cannot exhaust the call stack;
// only direct nesting recurses, which the reader already bounds. Stream data
// is not read here: each copied stream pipes its source's data, exactly as
// stored, when the result is written.
class PageCopier {
 public:
  PageCopier(QPDF& target, const std::vector<QPDFObjectHandle>& pages) : target_(target) {
    for (const auto& page : pages) page_ids_.insert(page.getObjGen());
  }

  QPDFObjectHandle copy(QPDFObjectHandle page) {
    QPDFObjectHandle result = reference(page);
    while (!pending_.empty()) {
      QPDFObjectHandle source = pending_.back();
      pending_.pop_back();
      fill(source, copies_.at(source.getObjGen()));
    }
    return result;
  }

 private:
  // The copy standing for an object of the source file, made on first use.
  QPDFObjectHandle reference(QPDFObjectHandle source) {
    auto [it, is_new] = copies_.try_emplace(source.getObjGen());
    if (is_new) {
      it->second = source.isStream() ? QPDFObjectHandle::newStream(&target_) : QPDFObjectHandle::newReserved(&target_);
      pending_.push_back(source);
    }
    return it->second;
  }

  void fill(QPDFObjectHandle source, QPDFObjectHandle copy) {
    if (source.isStream()) {
      QPDFObjectHandle dict = convert(source.getDict(), 0, false);
      dict.removeKey("/Length");
      copy.replaceDict(dict);
      copy.replaceStreamData(
          [source](Pipeline* out, bool suppress_warnings, bool will_retry) mutable {
            return source.pipeStreamData(out, 0, qpdf_dl_none, suppress_warnings, will_retry);
          },
          dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
      return;
    }
    const bool is_page = page_ids_.count(source.getObjGen()) > 0;
    target_.replaceReserved(copy, convert(source, 0, is_page));
  }

  // A new direct value of the target equal to `value` read as a direct
  // value, with every reference replaced by its copy. The /Parent of a page
  // is left out: the pages get their new tree.
  QPDFObjectHandle convert(QPDFObjectHandle value, int depth, bool is_page) {
    if (depth > 0 && value.isIndirect()) return reference(value);
    if (depth > kMaxNesting) return QPDFObjectHandle::newNull();
    switch (value.getTypeCode()) {
      case ::ot_boolean:
        return QPDFObjectHandle::newBool(value.getBoolValue());
      case ::ot_integer:
        return QPDFObjectHandle::newInteger(value.getIntValue());
      case ::ot_real:
        return QPDFObjectHandle::newReal(value.getRealValue());
      case ::ot_string:
        return QPDFObjectHandle::newString(value.getStringValue());
      case ::ot_name:
        return QPDFObjectHandle::newName(value.getName());
      case ::ot_array: {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (auto& item : value.getArrayAsVector()) array.appendItem(convert(item, depth + 1, false));
        return array;
      }
      case ::ot_dictionary: {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (auto& [key, item] : value.getDictAsMap()) {
          if (is_page && key == "/Parent") continue;
          dict.replaceKey(key, convert(item, depth + 1, false));
        }
        return dict;
      }
      default:
        // Null, and what cannot stand in a file's object (operators,
        // unresolvable references).
        return QPDFObjectHandle::newNull();
    }
  }

  // Deeper direct nesting than the reader itself accepts.
  static constexpr int kMaxNesting = 1000;

  QPDF& target_;
  std::set<QPDFObjGen> page_ids_;
  std::map<QPDFObjGen, QPDFObjectHandle> copies_;
  std::vector<QPDFObjectHandle> pending_;
};

// An appended page leaves its structure tree behind: its keys into that
// tree's parent tree, and those of its annotations, would name elements of
// the base's tree instead.
void forget_structure(QPDFObjectHandle page) {
  if (!page.isDictionary()) return;
  page.removeKey("/StructParents");
  QPDFObjectHandle annotations = page.getKey("/Annots");
  if (!annotations.isArray()) return;
  for (auto& annotation : annotations.getArrayAsVector())
    if (annotation.isDictionary()) annotation.removeKey("/StructParent");
}

error::Result<std::vector<uint8_t>, AppendError> join(std::span<const uint8_t> base,
                                                      std::span<const std::span<const uint8_t>> extras,
                                                      std::string_view base_password) {
  std::unique_ptr<QPDF> doc = read_pdf(base, "base PDF", std::string(base_password));
  QPDFObjectHandle base_catalog = doc->getRoot();
  std::string version = doc->getPDFVersion();
  std::vector<QPDFObjectHandle> pages = list_pages(*doc, kMaxPages);
  if (pages.size() > kMaxPages) return AppendError{AppendError::TooManyPages{}};
  for (auto& page : pages) push_inherited_attributes(page);

  // Copied stream data is read from its source when the result is written,
  // so every source stays open until then.
  std::vector<std::unique_ptr<QPDF>> sources;
  for (size_t i = 0; i < extras.size(); ++i) {
    sources.push_back(read_pdf(extras[i], "appended PDF " + std::to_string(i + 1)));
    QPDF& source = *sources.back();
    // Version texts compare byte by byte; of two where one starts the other,
    // the longer is the greater.
    if (std::string v = source.getPDFVersion(); v > version) version = std::move(v);
    std::vector<QPDFObjectHandle> source_pages = list_pages(source, kMaxPages - pages.size());
    if (pages.size() + source_pages.size() > kMaxPages) return AppendError{AppendError::TooManyPages{}};
    for (auto& page : source_pages) push_inherited_attributes(page);
    resolve_named_links(source, source_pages);
    PageCopier copier(*doc, source_pages);
    for (auto& page : source_pages) {
      QPDFObjectHandle copy = copier.copy(page);
      forget_structure(copy);
      pages.push_back(copy);
    }
  }
  if (pages.empty()) return AppendError{AppendError::NoPages{}};

  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (auto& page : pages) kids.appendItem(page);
  QPDFObjectHandle tree = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
  tree.replaceKey("/Kids", kids);
  for (auto& page : pages) {
    if (!page.isDictionary()) continue;
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/Parent", tree);
  }
  QPDFObjectHandle catalog = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  catalog.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
  catalog.replaceKey("/Pages", tree);
  // The base's pages keep their objects, so its destinations and structure
  // tree still point at the right pages.
  if (base_catalog.isDictionary()) {
    for (const char* key : kKeptCatalogKeys)
      if (base_catalog.hasKey(key)) catalog.replaceKey(key, base_catalog.getKey(key));
    // Named destinations may also sit in the name dictionary's tree; only
    // that tree is kept from it.
    QPDFObjectHandle names = base_catalog.getKey("/Names");
    if (names.isDictionary() && names.hasKey("/Dests")) {
      QPDFObjectHandle kept = QPDFObjectHandle::newDictionary();
      kept.replaceKey("/Dests", names.getKey("/Dests"));
      catalog.replaceKey("/Names", kept);
    }
  }
  // Only what the trailer reaches is written: the old catalogs and page
  // trees, and all that hangs only from them, are left out.
  doc->getTrailer().replaceKey("/Root", catalog);

  QPDFWriter writer(*doc);
  writer.setOutputMemory();
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  // Objects of the base that sat in object streams stay there (and the
  // cross-reference section is then a stream); a base without them keeps a
  // cross-reference table.
  writer.setObjectStreamMode(qpdf_o_preserve);
  writer.setMinimumPDFVersion(version);
  // An unencrypted result depends on its inputs alone; an encrypted base is
  // encrypted again with its own parameters and identifier.
  if (!doc->isEncrypted()) writer.setDeterministicID(true);
  writer.write();
  throw_if_short_of_memory(*doc);
  for (const auto& source : sources) throw_if_short_of_memory(*source);
  std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
  const uint8_t* bytes = out->getBuffer();
  return std::vector<uint8_t>(bytes, bytes + out->getSize());
}

}  // namespace

std::string AppendError::message() const {
  if (const auto* pdf = std::get_if<Pdf>(&kind)) return "malformed PDF input: " + pdf->reader_message;
  if (std::holds_alternative<TooManyPages>(kind))
    return "too many pages: a joined document may have at most " + std::to_string(kMaxPages) + " pages";
  return "no pages to append: inputs contain no pages";
}

std::vector<QPDFObjGen> ordered_page_ids(QPDF& pdf) {
  std::vector<QPDFObjGen> ids;
  for (const auto& page : list_pages(pdf)) ids.push_back(page.getObjGen());
  return ids;
}

error::Result<std::vector<uint8_t>, AppendError> append_pdfs(std::span<const uint8_t> base,
                                                             std::span<const std::span<const uint8_t>> extras,
                                                             std::string_view base_password) {
  // The reader reports damaged or unreadable input by throwing, also while
  // the result is written (stream data is read lazily then); every such
  // fault is the input's, but running out of memory is not.
  try {
    return join(base, extras, base_password);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The reader may wrap running out of memory in a fault of its own.
    if (names_out_of_memory(e.what())) throw std::bad_alloc();
    return AppendError{AppendError::Pdf{e.what()}};
  } catch (...) {
    return AppendError{AppendError::Pdf{"unreadable PDF data"}};
  }
}

}  // namespace zelvo::append
