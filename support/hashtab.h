// Open-addressing hash table of untyped element pointers, with double
// hashing over prime sizes, plus the string hash and Bob Jenkins' lookup2.
#pragma once

#include <cstddef>

using hashval_t = unsigned int;

// Hash of an element.
using htab_hash = hashval_t (*)(const void *element);
// Equality of a stored element and a looked-up one: nonzero when equal.
using htab_eq = int (*)(const void *stored, const void *looked_up);
// Called on an element when it leaves the table.
using htab_del = void (*)(void *element);
// Traversal callback: nonzero to go on.
using htab_trav = int (*)(void **slot, void *data);
// Allocators return zeroed blocks of count * size bytes.
using htab_alloc = void *(*)(size_t count, size_t size);
using htab_free = void (*)(void *block);
using htab_alloc_with_arg = void *(*)(void *arg, size_t count, size_t size);
using htab_free_with_arg = void (*)(void *arg, void *block);

struct open_hash_table {
  htab_hash hash_f;
  htab_eq eq_f;
  htab_del del_f;
  void **entries;
  size_t size;        // number of slots, a prime of the prime table
  size_t n_elements;  // slots in use, deleted markers included
  size_t n_deleted;   // slots holding the deleted marker
  unsigned int searches;
  unsigned int collisions;
  htab_alloc alloc_f;
  htab_free free_f;
  void *alloc_arg;
  htab_alloc_with_arg alloc_with_arg_f;
  htab_free_with_arg free_with_arg_f;
  unsigned int size_prime_index;
};

using htab_t = open_hash_table *;

enum insert_option { NO_INSERT = 0, INSERT = 1 };

// Slot values other than elements.
#define HTAB_EMPTY_ENTRY ((void *)0)
#define HTAB_DELETED_ENTRY ((void *)1)

htab_t htab_create_typed_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc table_alloc_f,
                               htab_alloc slot_alloc_f, htab_free free_f);
htab_t htab_create_alloc(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, htab_alloc alloc_f,
                         htab_free free_f);
htab_t htab_create_alloc_ex(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                            htab_alloc_with_arg alloc_f, htab_free_with_arg free_f);
void htab_set_functions_ex(htab_t table, htab_hash hash_f, htab_eq eq_f, htab_del del_f, void *alloc_arg,
                           htab_alloc_with_arg alloc_f, htab_free_with_arg free_f);
// With xcalloc (exhaustion is fatal) and free.
htab_t htab_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);
// With calloc and free (null on exhaustion).
htab_t htab_try_create(size_t size, htab_hash hash_f, htab_eq eq_f, htab_del del_f);

void htab_delete(htab_t table);
void htab_empty(htab_t table);

size_t htab_size(htab_t table);
size_t htab_elements(htab_t table);
double htab_collisions(htab_t table);

void *htab_find(htab_t table, const void *element);
void *htab_find_with_hash(htab_t table, const void *element, hashval_t hash);
void **htab_find_slot(htab_t table, const void *element, insert_option insert);
void **htab_find_slot_with_hash(htab_t table, const void *element, hashval_t hash, insert_option insert);
void htab_clear_slot(htab_t table, void **slot);
void htab_remove_elt(htab_t table, const void *element);
void htab_remove_elt_with_hash(htab_t table, const void *element, hashval_t hash);

void htab_traverse(htab_t table, htab_trav callback, void *data);
void htab_traverse_noresize(htab_t table, htab_trav callback, void *data);

// Pointer hashing and equality, for tables keyed by address.
extern htab_hash htab_hash_pointer;
extern htab_eq htab_eq_pointer;

hashval_t htab_hash_string(const void *text);
hashval_t iterative_hash(const void *bytes, size_t length, hashval_t initial);
