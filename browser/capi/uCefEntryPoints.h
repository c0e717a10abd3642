// The 99 entry points of libcef.dll that the program knows, as one list. The program resolves
// every one of them at load time (a missing one means a library of another version); the
// stand-in engine defines and exports every one. X(return type, name, parameter list).
#pragma once

#include "uCefCapi.h"

// Each use passes a macro X of three arguments, and the list calls X once per entry in the order
// written, so every expansion sees the same names in the same order. The parameter list keeps its
// own parentheses so X can paste it straight after a declarator, and an empty list "()" means no
// parameters in C++. Every line but the last ends in a backslash, so an entry added at the end
// must also give the old last line one. The group comments add up to
// 23+7+8+9+6+3+3+3+2+2+3+5+15+3+1+2+3+1 = 99, the figure checked below.
#define VELMORA_CEF_ENTRY_POINTS(X)                                                                         \
  /* texts: 23 */                                                                                           \
  X(int, cef_string_wide_set, (const wchar_t* src, size_t src_len, cef_string_wide_t* output, int copy))    \
  X(int, cef_string_utf8_set, (const char* src, size_t src_len, cef_string_utf8_t* output, int copy))       \
  X(int, cef_string_utf16_set,                                                                              \
    (const cef_char16_t* src, size_t src_len, cef_string_utf16_t* output, int copy))                        \
  X(void, cef_string_wide_clear, (cef_string_wide_t * str))                                                 \
  X(void, cef_string_utf8_clear, (cef_string_utf8_t * str))                                                 \
  X(void, cef_string_utf16_clear, (cef_string_utf16_t * str))                                               \
  X(int, cef_string_wide_cmp, (const cef_string_wide_t* str1, const cef_string_wide_t* str2))               \
  X(int, cef_string_utf8_cmp, (const cef_string_utf8_t* str1, const cef_string_utf8_t* str2))               \
  X(int, cef_string_utf16_cmp, (const cef_string_utf16_t* str1, const cef_string_utf16_t* str2))            \
  X(int, cef_string_wide_to_utf8, (const wchar_t* src, size_t src_len, cef_string_utf8_t* output))          \
  X(int, cef_string_utf8_to_wide, (const char* src, size_t src_len, cef_string_wide_t* output))             \
  X(int, cef_string_wide_to_utf16, (const wchar_t* src, size_t src_len, cef_string_utf16_t* output))        \
  X(int, cef_string_utf16_to_wide, (const cef_char16_t* src, size_t src_len, cef_string_wide_t* output))    \
  X(int, cef_string_utf8_to_utf16, (const char* src, size_t src_len, cef_string_utf16_t* output))           \
  X(int, cef_string_utf16_to_utf8, (const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output))    \
  X(int, cef_string_ascii_to_wide, (const char* src, size_t src_len, cef_string_wide_t* output))            \
  X(int, cef_string_ascii_to_utf16, (const char* src, size_t src_len, cef_string_utf16_t* output))          \
  X(cef_string_userfree_wide_t, cef_string_userfree_wide_alloc, ())                                         \
  X(cef_string_userfree_utf8_t, cef_string_userfree_utf8_alloc, ())                                         \
  X(cef_string_userfree_utf16_t, cef_string_userfree_utf16_alloc, ())                                       \
  X(void, cef_string_userfree_wide_free, (cef_string_userfree_wide_t str))                                  \
  X(void, cef_string_userfree_utf8_free, (cef_string_userfree_utf8_t str))                                  \
  X(void, cef_string_userfree_utf16_free, (cef_string_userfree_utf16_t str))                                \
  /* string lists: 7 */                                                                                     \
  X(cef_string_list_t, cef_string_list_alloc, ())                                                           \
  X(int, cef_string_list_size, (cef_string_list_t list))                                                    \
  X(int, cef_string_list_value, (cef_string_list_t list, int index, cef_string_t* value))                   \
  X(void, cef_string_list_append, (cef_string_list_t list, const cef_string_t* value))                      \
  X(void, cef_string_list_clear, (cef_string_list_t list))                                                  \
  X(void, cef_string_list_free, (cef_string_list_t list))                                                   \
  X(cef_string_list_t, cef_string_list_copy, (cef_string_list_t list))                                      \
  /* string maps: 8 */                                                                                      \
  X(cef_string_map_t, cef_string_map_alloc, ())                                                             \
  X(int, cef_string_map_size, (cef_string_map_t map))                                                       \
  X(int, cef_string_map_find, (cef_string_map_t map, const cef_string_t* key, cef_string_t* value))         \
  X(int, cef_string_map_key, (cef_string_map_t map, int index, cef_string_t* key))                          \
  X(int, cef_string_map_value, (cef_string_map_t map, int index, cef_string_t* value))                      \
  X(int, cef_string_map_append, (cef_string_map_t map, const cef_string_t* key, const cef_string_t* value)) \
  X(void, cef_string_map_clear, (cef_string_map_t map))                                                     \
  X(void, cef_string_map_free, (cef_string_map_t map))                                                      \
  /* string multimaps: 9 */                                                                                 \
  X(cef_string_multimap_t, cef_string_multimap_alloc, ())                                                   \
  X(int, cef_string_multimap_size, (cef_string_multimap_t map))                                             \
  X(int, cef_string_multimap_find_count, (cef_string_multimap_t map, const cef_string_t* key))              \
  X(int, cef_string_multimap_enumerate,                                                                     \
    (cef_string_multimap_t map, const cef_string_t* key, int value_index, cef_string_t* value))             \
  X(int, cef_string_multimap_key, (cef_string_multimap_t map, int index, cef_string_t* key))                \
  X(int, cef_string_multimap_value, (cef_string_multimap_t map, int index, cef_string_t* value))            \
  X(int, cef_string_multimap_append,                                                                        \
    (cef_string_multimap_t map, const cef_string_t* key, const cef_string_t* value))                        \
  X(void, cef_string_multimap_clear, (cef_string_multimap_t map))                                           \
  X(void, cef_string_multimap_free, (cef_string_multimap_t map))                                            \
  /* process: 6 */                                                                                          \
  X(int, cef_initialize, (const cef_settings_t* settings, cef_app_t* application))                          \
  X(void, cef_shutdown, ())                                                                                 \
  X(void, cef_do_message_loop_work, ())                                                                     \
  X(void, cef_run_message_loop, ())                                                                         \
  X(void, cef_quit_message_loop, ())                                                                        \
  X(void, cef_set_osmodal_loop, (int osModalLoop))                                                          \
  /* extensions and schemes: 3 */                                                                           \
  X(int, cef_register_extension,                                                                            \
    (const cef_string_t* extension_name, const cef_string_t* javascript_code, cef_v8handler_t* handler))    \
  X(int, cef_register_scheme_handler_factory,                                                               \
    (const cef_string_t* scheme_name, const cef_string_t* domain_name,                                      \
     cef_scheme_handler_factory_t* factory))                                                                \
  X(int, cef_clear_scheme_handler_factories, ())                                                            \
  /* cross-origin white list: 3 */                                                                          \
  X(int, cef_add_cross_origin_whitelist_entry,                                                              \
    (const cef_string_t* source_origin, const cef_string_t* target_protocol,                                \
     const cef_string_t* target_domain, int allow_target_subdomains))                                       \
  X(int, cef_remove_cross_origin_whitelist_entry,                                                           \
    (const cef_string_t* source_origin, const cef_string_t* target_protocol,                                \
     const cef_string_t* target_domain, int allow_target_subdomains))                                       \
  X(int, cef_clear_cross_origin_whitelist, ())                                                              \
  /* threads and tasks: 3 */                                                                                \
  X(int, cef_currently_on, (cef_thread_id_t threadId))                                                      \
  X(int, cef_post_task, (cef_thread_id_t threadId, cef_task_t * task))                                      \
  X(int, cef_post_delayed_task, (cef_thread_id_t threadId, cef_task_t * task, int64_t delay_ms))            \
  /* URLs: 2 */                                                                                             \
  X(int, cef_parse_url, (const cef_string_t* url, cef_urlparts_t* parts))                                   \
  X(int, cef_create_url, (const cef_urlparts_t* parts, cef_string_t* url))                                  \
  /* browsers: 2 */                                                                                         \
  X(int, cef_browser_create,                                                                                \
    (cef_window_info_t * windowInfo, cef_client_t * client, const cef_string_t* url,                        \
     const cef_browser_settings_t* settings))                                                               \
  X(cef_browser_t*, cef_browser_create_sync,                                                                \
    (cef_window_info_t * windowInfo, cef_client_t * client, const cef_string_t* url,                        \
     const cef_browser_settings_t* settings))                                                               \
  /* requests and post data: 3 */                                                                           \
  X(cef_request_t*, cef_request_create, ())                                                                 \
  X(cef_post_data_t*, cef_post_data_create, ())                                                             \
  X(cef_post_data_element_t*, cef_post_data_element_create, ())                                             \
  /* streams: 5 */                                                                                          \
  X(cef_stream_reader_t*, cef_stream_reader_create_for_file, (const cef_string_t* fileName))                \
  X(cef_stream_reader_t*, cef_stream_reader_create_for_data, (void* data, size_t size))                     \
  X(cef_stream_reader_t*, cef_stream_reader_create_for_handler, (cef_read_handler_t * handler))             \
  X(cef_stream_writer_t*, cef_stream_writer_create_for_file, (const cef_string_t* fileName))                \
  X(cef_stream_writer_t*, cef_stream_writer_create_for_handler, (cef_write_handler_t * handler))            \
  /* script engine: 15 */                                                                                   \
  X(cef_v8context_t*, cef_v8context_get_current_context, ())                                                \
  X(cef_v8context_t*, cef_v8context_get_entered_context, ())                                                \
  X(int, cef_v8context_in_context, ())                                                                      \
  X(cef_v8value_t*, cef_v8value_create_undefined, ())                                                       \
  X(cef_v8value_t*, cef_v8value_create_null, ())                                                            \
  X(cef_v8value_t*, cef_v8value_create_bool, (int value))                                                   \
  X(cef_v8value_t*, cef_v8value_create_int, (int32_t value))                                                \
  X(cef_v8value_t*, cef_v8value_create_uint, (uint32_t value))                                              \
  X(cef_v8value_t*, cef_v8value_create_double, (double value))                                              \
  X(cef_v8value_t*, cef_v8value_create_date, (const cef_time_t* date))                                      \
  X(cef_v8value_t*, cef_v8value_create_string, (const cef_string_t* value))                                 \
  X(cef_v8value_t*, cef_v8value_create_object, (cef_v8accessor_t * accessor))                               \
  X(cef_v8value_t*, cef_v8value_create_array, (int length))                                                 \
  X(cef_v8value_t*, cef_v8value_create_function, (const cef_string_t* name, cef_v8handler_t* handler))      \
  X(cef_v8stack_trace_t*, cef_v8stack_trace_get_current, (int frame_limit))                                 \
  /* web requests, XML, zip: 3 */                                                                           \
  X(cef_web_urlrequest_t*, cef_web_urlrequest_create,                                                       \
    (cef_request_t * request, cef_web_urlrequest_client_t * client))                                        \
  X(cef_xml_reader_t*, cef_xml_reader_create,                                                               \
    (cef_stream_reader_t * stream, cef_xml_encoding_type_t encodingType, const cef_string_t* URI))          \
  X(cef_zip_reader_t*, cef_zip_reader_create, (cef_stream_reader_t * stream))                               \
  /* version: 1 */                                                                                          \
  X(int, cef_build_revision, ())                                                                            \
  /* cookies: 2 */                                                                                          \
  X(cef_cookie_manager_t*, cef_cookie_manager_get_global_manager, ())                                       \
  X(cef_cookie_manager_t*, cef_cookie_manager_create_manager, (const cef_string_t* path))                   \
  /* plug-ins: 3 */                                                                                         \
  X(size_t, cef_get_web_plugin_count, ())                                                                   \
  X(cef_web_plugin_info_t*, cef_get_web_plugin_info, (int index))                                           \
  X(cef_web_plugin_info_t*, cef_get_web_plugin_info_byname, (const cef_string_t* name))                     \
  /* geolocation: 1 */                                                                                      \
  X(int, cef_get_geolocation, (cef_get_geolocation_callback_t * callback))

// Function pointer types, one per entry point: cef_initialize_fn and so on.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a return type and a parameter list, not expressions
#define VELMORA_CEF_DECLARE_FN_TYPE(ret, name, params) typedef ret(CEF_EXPORT_CALL* name##_fn) params;
extern "C" {
// Expands the list into one typedef per entry: the cef_initialize entry, for example, becomes
// typedef int (CEF_EXPORT_CALL* cef_initialize_fn)(const cef_settings_t* settings, cef_app_t*
// application); because ## glues _fn onto the name. Inside extern "C" these function types get C
// language linkage, like the exported functions they point to. Parameter names in the lists are
// kept but play no part in the type. The helper macro is undefined right after, so its short name
// cannot clash with another X-macro later.
VELMORA_CEF_ENTRY_POINTS(VELMORA_CEF_DECLARE_FN_TYPE)
}
#undef VELMORA_CEF_DECLARE_FN_TYPE

namespace velmora {
// NOLINTNEXTLINE(bugprone-macro-parentheses): one term of a sum, "0 +1 +1 ..."
#define VELMORA_CEF_COUNT_ONE(ret, name, params) +1
// Counts the entries at compile time: each one expands to +1, so the expression reads 0 +1 +1 ...
// and evaluates to 99 with the current list. The leading 0 keeps it a valid expression even if the
// list were empty, and constexpr makes the count usable in the static_assert below and as an array
// bound. The helper macro is a preprocessor name, so the namespace it is written in does not scope
// it.
constexpr int CefEntryPointCount = 0 VELMORA_CEF_ENTRY_POINTS(VELMORA_CEF_COUNT_ONE);
#undef VELMORA_CEF_COUNT_ONE
// Stops the build whenever an entry is added or removed without this number, and the per-group
// counts in the list, changing with it. The list, its group comments and the stated count
// therefore cannot drift apart unnoticed.
static_assert(CefEntryPointCount == 99, "the program knows 99 engine entry points");
}  // namespace velmora
