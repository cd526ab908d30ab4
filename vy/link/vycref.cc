// Cross-reference table and NOCROSSREFS checks.

#include "vy/link/vycref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/link/linker.h"
#include "support/objalloc.h"
#include "support/xmalloc.h"
#include "vy/vy.h"
#include "vy/script/vylang.h"
#include "vy/vymisc.h"

// Keeps a hash table from symbol names to the input files that mention them, then prints it or
// uses it to find prohibited references between output sections. add_cref creates the table on
// first use and fills it; cref_table, cref_initialized and cref_symcount are shared by the rest.
// Around the trial loading of an as-needed library, handle_asneeded_cref copies the table, then
// puts the copy back or drops it. Printing and checking look names up in the main hash table and
// need output sections, so they come after loading.
#define VY_MODULE "vy/vycref"

qel_hash_table cref_table;
bool cref_initialized;
unsigned cref_symcount;

namespace {

qel_hash_entry *cref_hash_newfunc(qel_hash_entry *entry, qel_hash_table *table, const char *string) {
  cref_entry *ret = reinterpret_cast<cref_entry *>(entry);
  if (ret == nullptr) {
    ret = static_cast<cref_entry *>(qel_hash_allocate(table, sizeof *ret));
    if (ret == nullptr)
      return nullptr;
  }
  if (qel_hash_newfunc(&ret->root, table, string) == nullptr)
    return nullptr;
  ret->demangled = nullptr;
  ret->refs = nullptr;
  cref_symcount++;
  return &ret->root;
}

// ---------------------------------------------------------------------------
// The as-needed snapshot: the bucket array, every entry and every reference
// record, copied into one block, with an allocation mark of the table.

struct saved_object {
  // Address the bytes came from. Restoring copies them back to this same address, so pointers
  // between entries and records stay valid without adjustment.
  void *where;
  size_t size;
};

struct cref_snapshot {
  // The array itself, not a copy: the table may have moved to a larger one by the time of the
  // restore, and this pointer leads back.
  qel_hash_entry **buckets;
  uint32_t size;
  uint32_t count;
  unsigned frozen;
  unsigned symcount;
  void *mark;
  size_t objects;       // saved_object records after the bucket copy
  unsigned char *data;  // the whole block
};

cref_snapshot *snapshot;

// Rounds up to a multiple of 8: 13 gives (13 + 7) & ~7 = 16, and 16 stays 16.
size_t align8(size_t n) {
  return (n + 7) & ~size_t(7);
}

// Visits the entries bucket by bucket, each followed by its reference records. take_snapshot runs
// it twice, to measure and then to copy, and the block has room for just what the first run
// counted, so no entry or record may be added between the two.
template <typename Fn> void for_each_saved(Fn fn) {
  for (uint32_t i = 0; i < cref_table.size; i++)
    for (qel_hash_entry *e = cref_table.buckets[i]; e; e = e->next) {
      cref_entry *c = reinterpret_cast<cref_entry *>(e);
      fn(static_cast<void *>(c), sizeof *c);
      for (cref_file_ref *r = c->refs; r; r = r->next)
        fn(static_cast<void *>(r), sizeof *r);
    }
}

bool take_snapshot() {
  size_t bytes = align8(cref_table.size * sizeof(qel_hash_entry *));
  size_t objects = 0;
  for_each_saved([&](void *, size_t size) {
    bytes += sizeof(saved_object) + align8(size);
    objects++;
  });
  unsigned char *data = static_cast<unsigned char *>(std::malloc(bytes == 0 ? 1 : bytes));
  if (data == nullptr)
    return false;
  void *mark = qel_hash_allocate(&cref_table, 1);
  if (mark == nullptr) {
    std::free(data);
    return false;
  }
  cref_snapshot *s = static_cast<cref_snapshot *>(xmalloc(sizeof *s));
  s->buckets = cref_table.buckets;
  s->size = cref_table.size;
  s->count = cref_table.count;
  s->frozen = cref_table.frozen;
  s->symcount = cref_symcount;
  s->mark = mark;
  s->objects = objects;
  s->data = data;
  std::memcpy(data, cref_table.buckets, cref_table.size * sizeof(qel_hash_entry *));
  unsigned char *p = data + align8(cref_table.size * sizeof(qel_hash_entry *));
  for_each_saved([&](void *where, size_t size) {
    saved_object rec = {where, size};
    // The block reads as header, contents, header, contents. restore_snapshot steps over it with
    // the same sizes, so a change to the layout has to be made in both functions.
    std::memcpy(p, &rec, sizeof rec);
    p += sizeof rec;
    std::memcpy(p, where, size);
    p += align8(size);
  });
  snapshot = s;
  return true;
}

// Undoes what add_cref did since take_snapshot: first the table's fields, then buckets and objects
// in place, and last the memory allocated later. The snapshot itself stays, for free_snapshot to
// release.
void restore_snapshot() {
  cref_snapshot *s = snapshot;
  cref_table.buckets = s->buckets;
  cref_table.size = s->size;
  cref_table.count = s->count;
  cref_table.frozen = s->frozen;
  cref_symcount = s->symcount;
  // The old array's slots may since have been pointed at newer entries. The loop below does the
  // same for the saved next and refs pointers, which unhooks later entries and records before
  // their memory goes.
  std::memcpy(s->buckets, s->data, s->size * sizeof(qel_hash_entry *));
  unsigned char *p = s->data + align8(s->size * sizeof(qel_hash_entry *));
  for (size_t i = 0; i < s->objects; i++) {
    saved_object rec;
    std::memcpy(&rec, p, sizeof rec);
    p += sizeof rec;
    std::memcpy(rec.where, p, rec.size);
    p += align8(rec.size);
  }
  // Everything made after the snapshot (entries, records, grown bucket
  // arrays) goes.
  objalloc_free_block(cref_table.memory, s->mark);
}

void free_snapshot() {
  if (snapshot == nullptr)
    return;
  std::free(snapshot->data);
  std::free(snapshot);
  snapshot = nullptr;
}

}  // namespace

// Drops the snapshot along with the table, because its saved addresses point into the table's
// memory and could not be restored afterwards.
void cref_reset() {
  free_snapshot();
  if (cref_initialized)
    qel_hash_table_free(&cref_table);
  cref_initialized = false;
  cref_symcount = 0;
}

void add_cref(const char *name, qel_file *file, qel_section *section, qel_vma) {
  if (!cref_initialized) {
    if (!qel_hash_table_init(&cref_table, cref_hash_newfunc, sizeof(cref_entry))) {
      einfo("%X%P: qel_hash_table_init of cref table failed: %E\n");
      return;
    }
    cref_initialized = true;
  }
  cref_entry *h = reinterpret_cast<cref_entry *>(qel_hash_lookup(&cref_table, name, true, false));
  if (h == nullptr) {
    einfo("%X%P: cref_hash_lookup failed: %E\n");
    return;
  }
  // There is one record per file and symbol: a second notice from the same file only sets another
  // bit. A file that first refers to a symbol and then defines it ends with undef and def both 1.
  cref_file_ref *r = h->refs;
  while (r != nullptr && r->file != file)
    r = r->next;
  if (r == nullptr) {
    r = static_cast<cref_file_ref *>(qel_hash_allocate(&cref_table, sizeof *r));
    if (r == nullptr) {
      einfo("%X%P: cref alloc failed: %E\n");
      return;
    }
    std::memset(r, 0, sizeof *r);
    r->file = file;
    r->next = h->refs;
    h->refs = r;
  }
  if (qel_is_und_section(section))
    r->undef = 1;
  else if (qel_is_com_section(section))
    r->common = 1;
  else
    r->def = 1;
}

// Without a table there is nothing to save, so as_needed_loading leaves snapshot null and still
// returns true. A later as_needed_not_needed takes that null to mean that the whole table was
// created in between.
bool handle_asneeded_cref(qel_file *, int action) {
  if (!cref_initialized)
    return true;
  switch (action) {
  case as_needed_loading: free_snapshot(); return take_snapshot();
  case as_needed_not_needed:
    if (snapshot == nullptr) {
      // The table came to be after the snapshot point: it holds only
      // what the dropped library added.
      qel_hash_table_free(&cref_table);
      cref_initialized = false;
      cref_symcount = 0;
      return true;
    }
    restore_snapshot();
    free_snapshot();
    return true;
  case as_needed_needed: free_snapshot(); return true;
  default: return false;
  }
}

// ---------------------------------------------------------------------------
// The printed table.

namespace {

constexpr size_t file_column = 50;

// Traversal callback that fills in the display name, falling back to the raw one, and gathers the
// entries for sorting. It expects demangled to be still null, as it is on a table's first
// printing.
bool collect_entry(qel_hash_entry *e, void *data) {
  cref_entry *c = reinterpret_cast<cref_entry *>(e);
  if (c->demangled != nullptr)
    info_assert(VY_MODULE, __LINE__);
  char *d = qel_demangle(link_info.output_file, c->root.string, 3);
  c->demangled = d != nullptr ? d : c->root.string;
  static_cast<std::vector<cref_entry *> *>(data)->push_back(c);
  return true;
}

bool all_refs_dynamic(const cref_entry *c) {
  for (cref_file_ref *r = c->refs; r; r = r->next)
    if ((r->file->flags & dynamic) == 0)
      return false;
  return true;
}

// Prints a symbol and its files, those that define it in pass 0 and the others in pass 1. A symbol
// is left out when its defining section has no output section, or when it is defined in a shared
// object and mentioned by shared objects only.
void output_one_cref(FILE *fp, cref_entry *c) {
  link_hash_entry *h =
      link_info.hash != nullptr ? qel_link_hash_lookup(link_info.hash, c->root.string, false, false, true) : nullptr;
  if (h == nullptr) {
    einfo("%P: symbol `%T' missing from main hash table\n", c->root.string);
  } else if (h->type == link_hash_defined) {
    qel_section *sec = h->u.def.section;
    if (sec->output_section == nullptr)
      return;
    if (sec->owner != nullptr && (sec->owner->flags & dynamic) != 0 && all_refs_dynamic(c))
      return;
  }
  fprintf(fp, "%s ", c->demangled);
  size_t len = std::strlen(c->demangled) + 1;
  for (int pass = 0; pass < 2; pass++)
    for (cref_file_ref *r = c->refs; r; r = r->next) {
      if ((pass == 0) != (r->def != 0))
        continue;
      // After "main " len is 5, so 45 spaces follow; later rows start from 0 and get 50. A name of
      // 49 characters or more gets no padding beyond the space already printed.
      while (len < file_column) {
        putc(' ', fp);
        len++;
      }
      lfinfo(fp, "%B\n", r->file);
      len = 0;
    }
  if (len != 0)
    info_assert(VY_MODULE, __LINE__);
}

}  // namespace

void output_cref(FILE *fp) {
  fprintf(fp, "\nCross Reference Table\n\n");
  const char *header = "Symbol";
  fputs(header, fp);
  for (size_t len = std::strlen(header); len < file_column; len++)
    putc(' ', fp);
  fputs("File\n", fp);
  if (!cref_initialized) {
    fputs("No symbols\n", fp);
    return;
  }
  std::vector<cref_entry *> entries;
  qel_hash_traverse(&cref_table, collect_entry, &entries);
  if (entries.size() != cref_symcount)
    info_assert(VY_MODULE, __LINE__);
  std::sort(entries.begin(), entries.end(),
            [](const cref_entry *a, const cref_entry *b) { return std::strcmp(a->demangled, b->demangled) < 0; });
  for (cref_entry *c : entries)
    output_one_cref(fp, c);
}

// ---------------------------------------------------------------------------
// NOCROSSREFS.

namespace {

struct check_refs_info {
  // Null stands for a section symbol, which reloc_matches then recognizes by its flag instead of a
  // name.
  const char *sym_name;
  qel_section *defsec;
  nocrossrefs_entry *ncrs;
  qel_symbol **symbols;
  bool global;
};

void read_symbols_or_die(qel_file *file) {
  if (!qel_generic_link_read_symbols(file))
    einfo("%B%F: could not read symbols: %E\n", file);
}

bool group_names(const nocrossrefs_entry *ncrs, const char *name) {
  for (name_list *n = ncrs->names; n; n = n->next)
    if (std::strcmp(n->name, name) == 0)
      return true;
  return false;
}

// A global symbol is matched by name, because each file has its own qel_symbol for it. Local names
// may repeat within a file, so a local match also needs the same section.
bool reloc_matches(const check_refs_info &info, const qel_symbol *sym) {
  if (info.global)
    return (qel_is_und_section(sym->section) || qel_is_com_section(sym->section) ||
            (sym->flags & (sym_weak | sym_global)) != 0) &&
           sym->name != nullptr && std::strcmp(sym->name, info.sym_name) == 0;
  if ((sym->flags & (sym_local | sym_section)) == 0 || sym->section != info.defsec)
    return false;
  if (info.sym_name == nullptr)
    return (sym->flags & sym_section) != 0;
  return sym->name != nullptr && std::strcmp(sym->name, info.sym_name) == 0;
}

// Looks in one input section for relocations against the symbol in info. The tests on output
// sections come first, so relocations are read only for a section that the group names and that
// goes elsewhere than the definition.
void check_reloc_refs(qel_file *file, qel_section *sec, const check_refs_info &info) {
  qel_section *outsec = sec->output_section;
  qel_section *outdefsec = info.defsec->output_section;
  if (outsec == nullptr || outdefsec == nullptr)
    return;
  // References within one output section are allowed.
  if (std::strcmp(outsec->name, outdefsec->name) == 0)
    return;
  if (!group_names(info.ncrs, outsec->name))
    return;
  // A size in bytes for the pointer array, not a number of relocations. It is negative on failure,
  // and the code after that report relies on the report not returning.
  long relsize = qel_get_reloc_upper_bound(file, sec);
  if (relsize < 0)
    einfo("%B%F: could not read relocs: %E\n", file);
  if (relsize == 0)
    return;
  qel_reloc **relocs = static_cast<qel_reloc **>(xmalloc(static_cast<size_t>(relsize)));
  long count = qel_canonicalize_reloc(file, sec, relocs, info.symbols);
  if (count < 0)
    einfo("%B%F: could not read relocs: %E\n", file);
  // With 8-byte pointers a relsize of 40 gives room for 5, and the loop does not look past that
  // even without a null terminator.
  long max = relsize / static_cast<long>(sizeof(qel_reloc *));
  if (count > max)
    count = max;
  for (long i = 0; i < count && relocs[i] != nullptr; i++) {
    qel_reloc *q = relocs[i];
    if (q->sym_ptr_ptr == nullptr || *q->sym_ptr_ptr == nullptr)
      continue;
    qel_symbol *sym = *q->sym_ptr_ptr;
    if (reloc_matches(info, sym))
      einfo("%X%C: prohibited cross reference from %s to `%T' in %s\n", file, sec, q->address, outsec->name, sym->name,
            outdefsec->name);
  }
  std::free(relocs);
}

void check_refs(const char *name, bool global, qel_section *sec, qel_file *file, nocrossrefs_entry *ncrs) {
  read_symbols_or_die(file);
  check_refs_info info = {name, sec, ncrs, file->outsymbols, global};
  for (qel_section *s = file->sections; s; s = s->next)
    check_reloc_refs(file, s, info);
}

// Traversal callback for global symbols. Only defined symbols, weak ones included, have a section
// to compare. For each group that names the output section, every file on the reference list is
// scanned, the defining one too, as it may refer to the symbol from another section.
bool check_nocrossref(qel_hash_entry *e, void *) {
  cref_entry *c = reinterpret_cast<cref_entry *>(e);
  link_hash_entry *h =
      link_info.hash != nullptr ? qel_link_hash_lookup(link_info.hash, c->root.string, false, false, true) : nullptr;
  if (h == nullptr) {
    einfo("%P: symbol `%T' missing from main hash table\n", c->root.string);
    return true;
  }
  if (h->type != link_hash_defined && h->type != link_hash_defweak)
    return true;
  qel_section *defsec = h->u.def.section->output_section;
  if (defsec == nullptr)
    return true;
  for (nocrossrefs_entry *ncrs = nocrossref_list; ncrs; ncrs = ncrs->next)
    if (group_names(ncrs, defsec->name))
      for (cref_file_ref *r = c->refs; r; r = r->next)
        check_refs(h->root.string, true, h->u.def.section, r->file, ncrs);
  return true;
}

// Covers local and section symbols. Other files cannot refer to these, so only the file that holds
// them is scanned.
void check_local_sym_xref(input_statement *statement) {
  qel_file *file = statement->the_qel;
  if (file == nullptr)
    return;
  read_symbols_or_die(file);
  for (unsigned i = 0; i < file->symcount; i++) {
    qel_symbol *sym = file->outsymbols[i];
    if (sym == nullptr)
      continue;
    if ((sym->flags & (sym_local | sym_section)) == 0 ||
        (sym->flags & (sym_global | sym_warning | sym_indirect | sym_file)) != 0)
      continue;
    qel_section *outsec = sym->section != nullptr ? sym->section->output_section : nullptr;
    if (outsec == nullptr)
      continue;
    for (nocrossrefs_entry *ncrs = nocrossref_list; ncrs; ncrs = ncrs->next)
      if (group_names(ncrs, outsec->name))
        check_refs((sym->flags & sym_section) != 0 ? nullptr : sym->name, false, sym->section, file, ncrs);
  }
}

}  // namespace

void check_nocrossrefs() {
  if (!cref_initialized)
    return;
  qel_hash_traverse(&cref_table, check_nocrossref, nullptr);
  lang_for_each_file(check_local_sym_xref);
}
