/* The plug-in interface as a plug-in sees it: the transfer vector's tags,
   the status codes, symbol kinds, visibilities and resolutions, and the
   records the linker hands over, in the host's C layout. */
#ifndef TEST_PLUGIN_API_H
#define TEST_PLUGIN_API_H

#include <stdint.h>

enum tp_status { TP_OK = 0, TP_ERR = 3 };
enum tp_level { TP_INFO = 0, TP_WARNING = 1, TP_ERROR = 2, TP_FATAL = 3 };
enum tp_kind { TP_DEF = 0, TP_WEAKDEF = 1, TP_UNDEF = 2, TP_WEAKUNDEF = 3, TP_COMMON = 4 };
enum tp_visibility { TP_DEFAULT = 0, TP_PROTECTED = 1, TP_INTERNAL = 2, TP_HIDDEN = 3 };

enum tp_tag {
  TP_TV_NULL = 0,
  TP_TV_API_VERSION = 1,
  TP_TV_LINKER_OUTPUT = 3,
  TP_TV_OPTION = 4,
  TP_TV_REGISTER_CLAIM_FILE = 5,
  TP_TV_REGISTER_ALL_SYMBOLS_READ = 6,
  TP_TV_REGISTER_CLEANUP = 7,
  TP_TV_ADD_SYMBOLS = 8,
  TP_TV_GET_SYMBOLS = 9,
  TP_TV_ADD_INPUT_FILE = 10,
  TP_TV_MESSAGE = 11,
  TP_TV_GET_INPUT_FILE = 12,
  TP_TV_RELEASE_INPUT_FILE = 13,
  TP_TV_ADD_INPUT_LIBRARY = 14,
  TP_TV_OUTPUT_NAME = 15,
  TP_TV_SET_EXTRA_LIBRARY_PATH = 16,
  TP_TV_LINKER_VERSION = 17,
  TP_TV_GET_SYMBOLS_V2 = 25
};

struct tp_input_file {
  const char *name;
  int fd;
  int64_t offset;
  int64_t filesize;
  void *handle;
};

struct tp_symbol {
  char *name;
  char *version;
  int def;
  int visibility;
  uint64_t size;
  char *comdat_key;
  int resolution;
};

typedef int (*tp_claim_file_handler)(const struct tp_input_file *file, int *claimed);
typedef int (*tp_all_symbols_read_handler)(void);
typedef int (*tp_cleanup_handler)(void);

struct tp_tv {
  int tag;
  union {
    int val;
    const char *string;
    int (*message)(int level, const char *format, ...);
    int (*register_claim_file)(tp_claim_file_handler handler);
    int (*register_all_symbols_read)(tp_all_symbols_read_handler handler);
    int (*register_cleanup)(tp_cleanup_handler handler);
    int (*add_symbols)(void *handle, int count, const struct tp_symbol *symbols);
    int (*get_input_file)(const void *handle, struct tp_input_file *file);
    int (*release_input_file)(const void *handle);
    int (*get_symbols)(const void *handle, int count, struct tp_symbol *symbols);
    int (*add_input_file)(const char *name);
    int (*add_input_library)(const char *name);
    int (*set_extra_library_path)(const char *path);
  } u;
};

_Static_assert(sizeof(struct tp_tv) == 16, "tv entry");
_Static_assert(sizeof(struct tp_input_file) == 40, "input file");
_Static_assert(sizeof(struct tp_symbol) == 48, "symbol");

#endif
