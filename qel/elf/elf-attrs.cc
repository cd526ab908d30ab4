// Object attributes: the build attributes of a file by vendor and tag, read
// from and written to an SHT_ZAQ_ATTRIBUTES section.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qel/elf/elf-qel.h"

namespace {

const char *vendor_name(qel_file *abfd, int vendor) {
  return vendor == OBJ_ATTR_PROC ? get_elf_backend_data(abfd)->obj_attrs_vendor : "zaq";
}

bool is_default_attr(const elf_obj_attribute *attr) {
  if (attr->type & ATTR_TYPE_FLAG_NO_DEFAULT)
    return false;
  if ((attr->type & ATTR_TYPE_FLAG_INT_VAL) && attr->i != 0)
    return false;
  if ((attr->type & ATTR_TYPE_FLAG_STR_VAL) && attr->s != nullptr && *attr->s != '\0')
    return false;
  return true;
}

unsigned uleb128_size(unsigned int i) {
  unsigned size = 1;
  while (i >= 0x80) {
    i >>= 7;
    size++;
  }
  return size;
}

qel_vma obj_attr_size(int tag, const elf_obj_attribute *attr) {
  if (is_default_attr(attr))
    return 0;
  qel_vma size = uleb128_size((unsigned)tag);
  if (attr->type & ATTR_TYPE_FLAG_INT_VAL)
    size += uleb128_size(attr->i);
  if (attr->type & ATTR_TYPE_FLAG_STR_VAL)
    size += strlen(attr->s) + 1;
  return size;
}

qel_vma vendor_obj_attr_size(qel_file *abfd, int vendor) {
  const char *vendor_name_text = vendor_name(abfd, vendor);
  if (vendor_name_text == nullptr)
    return 0;
  elf_obj_data *tdata = elf_tdata(abfd);
  qel_vma size = 0;
  for (int i = 2; i < NUM_KNOWN_OBJ_ATTRIBUTES; i++)
    size += obj_attr_size(i, &tdata->known_attributes[vendor][i]);
  for (elf_obj_attribute_list *list = tdata->other_attributes[vendor]; list != nullptr; list = list->next)
    size += obj_attr_size(list->tag, &list->attr);
  if (size == 0 && vendor == OBJ_ATTR_ZAQ)
    return 0;
  return size + 10 + strlen(vendor_name_text);
}

qel_byte *write_uleb128(qel_byte *p, unsigned int val) {
  do {
    qel_byte c = val & 0x7f;
    val >>= 7;
    if (val)
      c |= 0x80;
    *p++ = c;
  } while (val);
  return p;
}

qel_byte *write_obj_attribute(qel_byte *p, int tag, const elf_obj_attribute *attr) {
  if (is_default_attr(attr))
    return p;
  p = write_uleb128(p, (unsigned)tag);
  if (attr->type & ATTR_TYPE_FLAG_INT_VAL)
    p = write_uleb128(p, attr->i);
  if (attr->type & ATTR_TYPE_FLAG_STR_VAL) {
    size_t len = strlen(attr->s) + 1;
    memcpy(p, attr->s, len);
    p += len;
  }
  return p;
}

void vendor_set_obj_attr_contents(qel_file *abfd, qel_byte *contents, qel_vma size, int vendor) {
  const char *vendor_name_text = vendor_name(abfd, vendor);
  size_t vendor_length = strlen(vendor_name_text) + 1;
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  elf_obj_data *tdata = elf_tdata(abfd);
  qel_byte *p = contents;
  abfd->target->put_32(size, p);
  p += 4;
  memcpy(p, vendor_name_text, vendor_length);
  p += vendor_length;
  *p++ = Tag_File;
  abfd->target->put_32(size - 4 - vendor_length, p);
  p += 4;
  for (int i = 2; i < NUM_KNOWN_OBJ_ATTRIBUTES; i++) {
    int tag = bed->obj_attrs_order != nullptr ? bed->obj_attrs_order(i) : i;
    p = write_obj_attribute(p, tag, &tdata->known_attributes[vendor][tag]);
  }
  for (elf_obj_attribute_list *list = tdata->other_attributes[vendor]; list != nullptr; list = list->next)
    p = write_obj_attribute(p, list->tag, &list->attr);
}

elf_obj_attribute *elf_new_obj_attr(qel_file *abfd, int vendor, int tag) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES)
    return &tdata->known_attributes[vendor][tag];
  auto *list = static_cast<elf_obj_attribute_list *>(qel_zalloc(abfd, sizeof(elf_obj_attribute_list)));
  if (list == nullptr) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  list->tag = tag;
  elf_obj_attribute_list **lastp = &tdata->other_attributes[vendor];
  while (*lastp != nullptr && (*lastp)->tag <= tag)
    lastp = &(*lastp)->next;
  list->next = *lastp;
  *lastp = list;
  return &list->attr;
}

}  // namespace

qel_vma qel_elf_obj_attr_size(qel_file *abfd) {
  qel_vma size = vendor_obj_attr_size(abfd, OBJ_ATTR_PROC) + vendor_obj_attr_size(abfd, OBJ_ATTR_ZAQ);
  return size != 0 ? size + 1 : 0;
}

void qel_elf_set_obj_attr_contents(qel_file *abfd, qel_byte *contents, qel_vma size) {
  qel_byte *p = contents;
  *p++ = 'A';
  qel_vma my_size = 1;
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    qel_vma vendor_size = vendor_obj_attr_size(abfd, vendor);
    if (vendor_size != 0)
      vendor_set_obj_attr_contents(abfd, p, vendor_size, vendor);
    p += vendor_size;
    my_size += vendor_size;
  }
  if (size != my_size)
    _qel_abort("qel/elf-attrs", __LINE__, "qel_elf_set_obj_attr_contents");
}

int _qel_elf_obj_attrs_arg_type(qel_file *abfd, int vendor, int tag) {
  switch (vendor) {
  case OBJ_ATTR_PROC: {
    const elf_backend_data *bed = get_elf_backend_data(abfd);
    return bed->obj_attrs_arg_type != nullptr ? bed->obj_attrs_arg_type(tag) : 0;
  }
  case OBJ_ATTR_ZAQ:
    if (tag == Tag_compatibility)
      return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
    return (tag & 1) != 0 ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
  default: _qel_abort("qel/elf-attrs", __LINE__, "_qel_elf_obj_attrs_arg_type");
  }
}

char *_qel_elf_attr_strdup(qel_file *abfd, const char *s) {
  size_t len = strlen(s) + 1;
  auto *p = static_cast<char *>(qel_alloc(abfd, len));
  if (p == nullptr) {
    qel_set_error(error_no_memory);
    return nullptr;
  }
  memcpy(p, s, len);
  return p;
}

elf_obj_attribute *qel_elf_add_obj_attr_int(qel_file *abfd, int vendor, int tag, unsigned int i) {
  elf_obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr != nullptr) {
    attr->type = _qel_elf_obj_attrs_arg_type(abfd, vendor, tag);
    attr->i = i;
  }
  return attr;
}

elf_obj_attribute *qel_elf_add_obj_attr_string(qel_file *abfd, int vendor, int tag, const char *s) {
  elf_obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr != nullptr) {
    attr->type = _qel_elf_obj_attrs_arg_type(abfd, vendor, tag);
    attr->s = _qel_elf_attr_strdup(abfd, s);
  }
  return attr;
}

elf_obj_attribute *qel_elf_add_obj_attr_int_string(qel_file *abfd, int vendor, int tag, unsigned int i, const char *s) {
  elf_obj_attribute *attr = elf_new_obj_attr(abfd, vendor, tag);
  if (attr != nullptr) {
    attr->type = _qel_elf_obj_attrs_arg_type(abfd, vendor, tag);
    attr->i = i;
    attr->s = _qel_elf_attr_strdup(abfd, s);
  }
  return attr;
}

unsigned int qel_elf_get_obj_attr_int(qel_file *abfd, int vendor, int tag) {
  elf_obj_data *tdata = elf_tdata(abfd);
  if (tag < NUM_KNOWN_OBJ_ATTRIBUTES)
    return tdata->known_attributes[vendor][tag].i;
  for (elf_obj_attribute_list *p = tdata->other_attributes[vendor]; p != nullptr; p = p->next) {
    if (tag == p->tag)
      return p->attr.i;
    if (tag < p->tag)
      break;
  }
  return 0;
}

void _qel_elf_copy_obj_attributes(qel_file *ibfd, qel_file *obfd) {
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    elf_obj_attribute *in_attr = &elf_tdata(ibfd)->known_attributes[vendor][2];
    elf_obj_attribute *out_attr = &elf_tdata(obfd)->known_attributes[vendor][2];
    for (int i = 2; i < NUM_KNOWN_OBJ_ATTRIBUTES; i++, in_attr++, out_attr++) {
      out_attr->type = in_attr->type;
      out_attr->i = in_attr->i;
      if (in_attr->s != nullptr && *in_attr->s != '\0')
        out_attr->s = _qel_elf_attr_strdup(obfd, in_attr->s);
    }
    for (elf_obj_attribute_list *list = elf_tdata(ibfd)->other_attributes[vendor]; list != nullptr; list = list->next) {
      in_attr = &list->attr;
      switch (in_attr->type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
      case ATTR_TYPE_FLAG_INT_VAL: qel_elf_add_obj_attr_int(obfd, vendor, list->tag, in_attr->i); break;
      case ATTR_TYPE_FLAG_STR_VAL: qel_elf_add_obj_attr_string(obfd, vendor, list->tag, in_attr->s); break;
      case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL:
        qel_elf_add_obj_attr_int_string(obfd, vendor, list->tag, in_attr->i, in_attr->s);
        break;
      default: _qel_abort("qel/elf-attrs", __LINE__, "_qel_elf_copy_obj_attributes");
      }
    }
  }
}

// ---- Reading ----

namespace {

void attribute_problem(qel_file *abfd, const char *what) {
  _qel_error_handler("%B: corrupt object attributes section: %s", abfd, what);
}

// A tag or an integer value. A number that the end of its subsection cuts
// off is taken as far as it goes, as these readers always have: only a
// number missing whole fails.
bool read_attr_number(qel_cursor &c, unsigned int *value) {
  uint64_t v;
  if (!c.uleb128_to_end(&v))
    return false;
  *value = (unsigned int)v;
  return true;
}

// Reads the attributes of one file-attributes sub-subsection.
bool parse_file_attributes(qel_file *abfd, qel_cursor r, int vendor) {
  while (!r.at_end()) {
    unsigned int tag;
    if (!read_attr_number(r, &tag)) {
      attribute_problem(abfd, "truncated attribute tag");
      return false;
    }
    int type = _qel_elf_obj_attrs_arg_type(abfd, vendor, (int)tag);
    unsigned int val = 0;
    const char *s = nullptr;
    if (type & ATTR_TYPE_FLAG_INT_VAL) {
      if (!read_attr_number(r, &val)) {
        attribute_problem(abfd, "truncated attribute value");
        return false;
      }
    }
    if (type & ATTR_TYPE_FLAG_STR_VAL) {
      std::string_view text;
      if (!r.cstring(&text)) {
        attribute_problem(abfd, "attribute string without NUL");
        return false;
      }
      s = text.data();
    }
    switch (type & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
    case ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL:
      qel_elf_add_obj_attr_int_string(abfd, vendor, (int)tag, val, s);
      break;
    case ATTR_TYPE_FLAG_STR_VAL: qel_elf_add_obj_attr_string(abfd, vendor, (int)tag, s); break;
    case ATTR_TYPE_FLAG_INT_VAL: qel_elf_add_obj_attr_int(abfd, vendor, (int)tag, val); break;
    default: _qel_abort("qel/elf-attrs", __LINE__, "_qel_elf_parse_attributes");
    }
  }
  return true;
}

// Reads one vendor subsection, the bytes after its length.
bool parse_vendor_subsection(qel_file *abfd, qel_cursor r) {
  std::string_view name;
  if (!r.cstring(&name)) {
    attribute_problem(abfd, "vendor name without NUL");
    return false;
  }
  int vendor;
  const char *proc_vendor = get_elf_backend_data(abfd)->obj_attrs_vendor;
  if (proc_vendor != nullptr && name == proc_vendor)
    vendor = OBJ_ATTR_PROC;
  else if (name == "zaq")
    vendor = OBJ_ATTR_ZAQ;
  else
    return true;  // another vendor's attributes: skipped whole

  while (!r.at_end()) {
    qel_size start = r.position();
    unsigned int tag;
    uint32_t subsection_len;
    if (!read_attr_number(r, &tag) || !r.u32(&subsection_len)) {
      attribute_problem(abfd, "short sub-section header");
      return false;
    }
    if (subsection_len == 0) {
      attribute_problem(abfd, "sub-section of length zero");
      return false;
    }
    // The length counts from the tag; clamp it to what remains.
    qel_size sub_end = start + std::min<qel_size>(subsection_len, r.size() - start);
    if (sub_end < r.position()) {
      attribute_problem(abfd, "sub-section shorter than its header");
      return false;
    }
    qel_cursor sub;
    if (!r.sub(sub_end - r.position(), &sub))
      return false;  // not reached: the end was clamped to the span
    // Section and symbol attributes, and unknown kinds, are skipped whole.
    if (tag == (unsigned)Tag_File && !parse_file_attributes(abfd, sub, vendor))
      return false;
  }
  return true;
}

}  // namespace

void _qel_elf_parse_attributes(qel_file *abfd, elf_internal_shdr *hdr) {
  if (hdr->sh_size == 0 || hdr->section == nullptr)
    return;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(abfd, hdr->section, &contents)) {
    free(contents);
    return;
  }
  qel_cursor c(qel_span{contents, hdr->section->size}, abfd->target->byteorder);
  uint8_t format_version;
  if (c.u8(&format_version) && format_version == 'A') {
    while (!c.at_end()) {
      qel_size start = c.position();
      uint32_t section_len;
      if (!c.u32(&section_len)) {
        attribute_problem(abfd, "short vendor length");
        break;
      }
      if (section_len == 0) {
        attribute_problem(abfd, "vendor sub-section of length zero");
        break;
      }
      qel_size len = std::min<qel_size>(section_len, c.size() - start);
      if (len < 4) {
        attribute_problem(abfd, "vendor sub-section shorter than its length field");
        break;
      }
      qel_cursor sub;
      if (!c.sub(len - 4, &sub) || !parse_vendor_subsection(abfd, sub))
        break;
    }
  }
  free(contents);
}

// ---- Merging (for back ends that merge attributes) ----

bool _qel_elf_merge_object_attributes(qel_file *ibfd, qel_file *obfd) {
  for (int vendor = OBJ_ATTR_FIRST; vendor <= OBJ_ATTR_LAST; vendor++) {
    elf_obj_attribute *in_attr = &elf_tdata(ibfd)->known_attributes[vendor][Tag_compatibility];
    elf_obj_attribute *out_attr = &elf_tdata(obfd)->known_attributes[vendor][Tag_compatibility];
    if (in_attr->i > 0 && (in_attr->s == nullptr || strcmp(in_attr->s, "zaq") != 0)) {
      _qel_error_handler("error: %B: Object has vendor-specific contents that must be processed by the '%s' toolchain",
                         ibfd, in_attr->s != nullptr ? in_attr->s : "");
      return false;
    }
    if (in_attr->i != out_attr->i || (in_attr->i != 0 && strcmp(in_attr->s != nullptr ? in_attr->s : "",
                                                                out_attr->s != nullptr ? out_attr->s : "") != 0)) {
      _qel_error_handler("error: %B: Object tag '%d, %s' is incompatible with tag '%d, %s'", ibfd, in_attr->i,
                         in_attr->s != nullptr ? in_attr->s : "", out_attr->i,
                         out_attr->s != nullptr ? out_attr->s : "");
      return false;
    }
  }
  return true;
}

namespace {

bool same_strings(const char *a, const char *b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  return strcmp(a, b) == 0;
}

bool handle_unknown(qel_file *abfd, int tag) {
  const elf_backend_data *bed = get_elf_backend_data(abfd);
  return bed->obj_attrs_handle_unknown != nullptr ? bed->obj_attrs_handle_unknown(abfd, tag) : true;
}

}  // namespace

bool _qel_elf_merge_unknown_attribute_low(qel_file *ibfd, qel_file *obfd, int tag) {
  elf_obj_attribute *in_attr = &elf_tdata(ibfd)->known_attributes[OBJ_ATTR_PROC][tag];
  elf_obj_attribute *out_attr = &elf_tdata(obfd)->known_attributes[OBJ_ATTR_PROC][tag];
  bool result = true;
  if (in_attr->i == 0 && in_attr->s == nullptr && out_attr->i == 0 && out_attr->s == nullptr)
    return true;
  if (out_attr->i != 0 || out_attr->s != nullptr)
    result = handle_unknown(obfd, tag);
  else
    result = handle_unknown(ibfd, tag);
  if (in_attr->i != out_attr->i || !same_strings(in_attr->s, out_attr->s)) {
    out_attr->i = 0;
    out_attr->s = nullptr;
  }
  return result;
}

bool _qel_elf_merge_unknown_attribute_list(qel_file *ibfd, qel_file *obfd) {
  elf_obj_attribute_list *in_list = elf_tdata(ibfd)->other_attributes[OBJ_ATTR_PROC];
  elf_obj_attribute_list **out_listp = &elf_tdata(obfd)->other_attributes[OBJ_ATTR_PROC];
  bool result = true;
  while (in_list != nullptr || *out_listp != nullptr) {
    elf_obj_attribute_list *out_list = *out_listp;
    if (out_list != nullptr && (in_list == nullptr || out_list->tag < in_list->tag)) {
      int tag = out_list->tag;
      *out_listp = out_list->next;
      if (result)
        result = handle_unknown(obfd, tag);
    } else if (out_list == nullptr || in_list->tag < out_list->tag) {
      if (result)
        result = handle_unknown(ibfd, in_list->tag);
      in_list = in_list->next;
    } else {
      int tag = out_list->tag;
      if (in_list->attr.i == out_list->attr.i && same_strings(in_list->attr.s, out_list->attr.s))
        out_listp = &out_list->next;
      else
        *out_listp = out_list->next;
      if (result)
        result = handle_unknown(obfd, tag);
      in_list = in_list->next;
    }
  }
  return result;
}
