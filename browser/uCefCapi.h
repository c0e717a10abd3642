// The browser engine's C interface (libcef.dll, version 1), declared once for both sides:
// the program, which loads the library at run time, and the stand-in engine, which exports it.
// Every engine object is a struct of function pointers that begins with cef_base_t; every
// engine text is UTF-16 in a cef_string_t. Layouts follow the i686 ABI the engine is built for.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

// One calling convention for every exported function and every callback.
#if defined(_WIN32) && defined(__i386__)
#define CEF_CALLBACK __stdcall
#else
#define CEF_CALLBACK
#endif

extern "C" {

// Two-byte code unit of engine text. char16_t is a type of its own in C++, so even on Windows,
// where wchar_t is also two bytes, a wchar_t* does not convert to cef_char16_t* without a cast.
// That is why wide and UTF-16 texts need separate records below.
typedef char16_t cef_char16_t;

// ---------------------------------------------------------------------------------------------
// Texts, lists and maps
// ---------------------------------------------------------------------------------------------

// A UTF-16 text. `dtor`, when set, frees `str`; a text with no dtor does not own its buffer.
typedef struct _cef_string_utf16_t {
  // On i686 each of the three members is four bytes, so one text record is 12 bytes. The size
  // checks of the settings records further down rely on that figure.
  cef_char16_t* str;
  // Counts cef_char16_t units, not bytes: a two-letter text has length 2 and a buffer of 4 bytes.
  size_t length;
  // Receives only str, never the record. A bytewise copy of a record that keeps dtor therefore
  // gives one buffer two owners, and only one of them may keep the destructor.
  void(CEF_CALLBACK* dtor)(cef_char16_t* str);
} cef_string_utf16_t;

// Same three-member shape as the UTF-16 record, but in wchar_t units. wchar_t is two bytes on
// Windows and usually four elsewhere, so length counts wchar_t elements and the buffer's byte size
// depends on the platform.
typedef struct _cef_string_wide_t {
  wchar_t* str;
  size_t length;
  void(CEF_CALLBACK* dtor)(wchar_t* str);
} cef_string_wide_t;

// UTF-8 form, counted in char bytes. A non-ASCII letter takes more than one element, so length is
// not a letter count.
typedef struct _cef_string_utf8_t {
  char* str;
  size_t length;
  void(CEF_CALLBACK* dtor)(char* str);
} cef_string_utf8_t;

// Engine texts are the UTF-16 form. A const cef_string_t* parameter in this header is a 12-byte
// record on i686 that the callee only reads. A non-const cef_string_t* parameter, such as
// errorText or username, is one the callee may fill.
typedef cef_string_utf16_t cef_string_t;
// A text allocated by the engine and handed to the caller, who frees it with
// cef_string_userfree_utf16_free.
typedef cef_string_utf16_t* cef_string_userfree_utf16_t;
// Every text getter in this header (get_url, get_title, get_name and the like) returns this alias.
// Each such call therefore yields a separate heap record owned by the caller, not a record by
// value.
typedef cef_string_userfree_utf16_t cef_string_userfree_t;
// The wide and UTF-8 userfree pointers pair with cef_string_userfree_wide_free and
// cef_string_userfree_utf8_free, each freeing its own record type.
typedef cef_string_wide_t* cef_string_userfree_wide_t;
typedef cef_string_utf8_t* cef_string_userfree_utf8_t;

// Lists, maps and multimaps are opaque void* handles. Only the exported cef_string_list_*,
// cef_string_map_* and cef_string_multimap_* functions look inside them, and each handle from an
// _alloc call ends with the matching _free. Since all three are plain void*, the compiler will not
// stop a map from being passed where a list is expected.
typedef void* cef_string_list_t;
typedef void* cef_string_map_t;
typedef void* cef_string_multimap_t;

// ---------------------------------------------------------------------------------------------
// Settings and window information
// ---------------------------------------------------------------------------------------------

typedef enum {
  // The values are -1, 0, 1, 2, 3 and 99, and the unnamed ones count up from INFO. Inserting a
  // member before ERROR_REPORT would renumber the values the engine reads from
  // cef_settings_t::log_severity.
  LOGSEVERITY_VERBOSE = -1,
  LOGSEVERITY_INFO = 0,
  LOGSEVERITY_WARNING,
  LOGSEVERITY_ERROR,
  LOGSEVERITY_ERROR_REPORT,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// Implicit values 0 to 3, read from cef_settings_t::graphics_implementation, so their order is
// part of the interface.
typedef enum {
  ANGLE_IN_PROCESS = 0,
  ANGLE_IN_PROCESS_COMMAND_BUFFER,
  DESKTOP_IN_PROCESS,
  DESKTOP_IN_PROCESS_COMMAND_BUFFER,
} cef_graphics_implementation_t;

// Process-wide start-up settings, passed to cef_initialize. `size` is sizeof the record.
typedef struct _cef_settings_t {
  // Set to sizeof(cef_settings_t), which the check further down pins at 144 bytes on i686.
  size_t size;
  int multi_threaded_message_loop;
  // Each text member is an inline 12-byte record, not a pointer, so the settings record carries
  // the three text fields directly.
  cef_string_t cache_path;
  cef_string_t user_agent;
  cef_string_t product_version;
  cef_string_t locale;
  // A list handle, four bytes on i686, not an inline text. It comes from cef_string_list_alloc and
  // is filled with cef_string_list_append.
  cef_string_list_t extra_plugin_paths;
  cef_string_t log_file;
  // An enum member takes an int's four bytes here, which the size sum below assumes.
  cef_log_severity_t log_severity;
  int release_dcheck_enabled;
  cef_graphics_implementation_t graphics_implementation;
  unsigned int local_storage_quota;
  unsigned int session_storage_quota;
  cef_string_t javascript_flags;
  int auto_detect_proxy_settings_enabled;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int pack_loading_disabled;
  int uncaught_exception_stack_size;
  int context_safety_implementation;
} cef_settings_t;

// Per-browser settings, passed to cef_browser_create(_sync). Zero/empty means the engine's
// default for every member.
typedef struct _cef_browser_settings_t {
  // Set to sizeof(cef_browser_settings_t), pinned at 168 bytes on i686 by the check below.
  size_t size;
  int drag_drop_disabled;
  int load_drops_disabled;
  int history_disabled;
  int animation_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sansserif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  int remote_fonts_disabled;
  cef_string_t default_encoding;
  // From here the flags are one-byte C++ bool, unlike the four-byte int flags above. The layout
  // depends on that width, so turning one of them into int would move every later member.
  bool encoding_detector_enabled;
  bool javascript_disabled;
  bool javascript_open_windows_disallowed;
  bool javascript_close_windows_disallowed;
  bool javascript_access_clipboard_disallowed;
  bool dom_paste_disabled;
  bool caret_browsing_enabled;
  bool java_disabled;
  bool plugins_disabled;
  bool universal_access_from_file_urls_allowed;
  bool file_access_from_file_urls_allowed;
  bool web_security_disabled;
  bool xss_auditor_enabled;
  bool image_load_disabled;
  bool shrink_standalone_images_to_fit;
  bool site_specific_quirks_disabled;
  bool text_area_resize_disabled;
  bool page_cache_disabled;
  bool tab_to_links_disabled;
  bool hyperlink_auditing_disabled;
  bool user_style_sheet_enabled;
  // The only text member among the bool flags. The compiler pads before it so its pointer starts
  // on a four-byte boundary.
  cef_string_t user_style_sheet_location;
  bool author_and_user_styles_disabled;
  bool local_storage_disabled;
  bool databases_disabled;
  bool application_cache_disabled;
  bool webgl_disabled;
  bool accelerated_compositing_enabled;
  bool developer_tools_disabled;
  bool fullscreen_enabled;
} cef_browser_settings_t;

#if defined(__i386__)
// Worked sum on i686. Twelve four-byte members (size, the ints, the two enums, the two quotas and
// the list handle) give 48 bytes, and eight 12-byte texts give 96, for 144 with no padding.
// Adding, removing or retyping a member breaks this check, which runs only for 32-bit x86 builds.
static_assert(sizeof(cef_settings_t) == 144, "cef_settings_t must match the engine's i686 layout");
// Worked sum on i686: size plus four ints make 20 bytes; six font texts add 72 (92); five ints
// reach 112; default_encoding reaches 124; 21 bools end at 145; 3 padding bytes give 148;
// user_style_sheet_location reaches 160; and eight bools end at 168, already a multiple of four,
// so there is no tail padding.
static_assert(sizeof(cef_browser_settings_t) == 168,
              "cef_browser_settings_t must match the engine's i686 layout");
#endif

#ifdef _WIN32
// HWND and HCURSOR are pointer-sized handles, as is void* elsewhere. The records that hold them
// therefore keep a four-byte slot on i686 whichever branch is taken.
typedef HWND cef_window_handle_t;
typedef HCURSOR cef_cursor_handle_t;
#else
typedef void* cef_window_handle_t;
typedef void* cef_cursor_handle_t;
#endif

// Where and how a browser window is created; `window` receives the created window.
typedef struct _cef_window_info_t {
  // ex_style and style are 32-bit masks with the window_name text between them, so on i686
  // window_name starts at offset 4 and style at offset 16.
  uint32_t ex_style;
  cef_string_t window_name;
  uint32_t style;
  int x;
  int y;
  int width;
  int height;
  cef_window_handle_t parent_window;
  void* menu;
  int window_rendering_disabled;
  int transparent_painting;
  // This is the one member written back during creation, which is why cef_browser_create and
  // cef_browser_create_sync take the record through a non-const pointer.
  cef_window_handle_t window;
} cef_window_info_t;

// Given as origin plus extent, not as two corners: a rect from (10, 20) to (110, 70) is x 10, y
// 20, width 100, height 50.
typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

// What was under the mouse when a context menu was asked for.
typedef struct _cef_menu_info_t {
  // Reaches cef_menu_handler_t::on_before_menu through a const pointer, so the handler can read
  // the position and the texts but cannot change them.
  int type_flags;
  int x;
  int y;
  cef_string_t link_url;
  cef_string_t image_url;
  cef_string_t page_url;
  cef_string_t frame_url;
  cef_string_t selection_text;
  cef_string_t misspelled_word;
  int edit_flags;
  cef_string_t security_info;
} cef_menu_info_t;

typedef struct _cef_popup_features_t {
  // Reaches on_before_popup as a const record. Each of x, y, width and height sits beside its own
  // _set int in the same sequence.
  int x, x_set, y, y_set, width, width_set, height, height_set;
  int menu_bar_visible, status_bar_visible, tool_bar_visible, location_bar_visible;
  int scrollbars_visible, resizable, fullscreen, dialog;
  // A list handle, read with cef_string_list_size and cef_string_list_value rather than as inline
  // text.
  cef_string_list_t additional_features;
} cef_popup_features_t;

typedef struct _cef_print_options_t {
  // Handed to get_print_options through a non-const pointer, so the handler writes its choices
  // into it. Orientation and paper type are ints; paper size and margins are doubles.
  int page_orientation;
  int paper_type;
  double paper_width, paper_height;
  double margin_top, margin_bottom, margin_left, margin_right;
} cef_print_options_t;

typedef struct _cef_print_info_t {
  // Reaches get_print_header_footer through a const pointer, together with the page numbers and
  // the six output texts.
  void* device_context;
  cef_rect_t rect;
  double scale;
} cef_print_info_t;

typedef enum {
  STATUSTYPE_TEXT = 0,
  STATUSTYPE_MOUSEOVER_URL,
  STATUSTYPE_KEYBOARD_FOCUS_URL,
} cef_handler_statustype_t;

// Explicit values 0, 1 and 2 name the threads that cef_currently_on, cef_post_task and
// cef_post_delayed_task take.
typedef enum { TID_UI = 0, TID_IO = 1, TID_FILE = 2 } cef_thread_id_t;

typedef enum {
  // Implicit values 0 to 6 in this order, handed to on_before_browse as navType; LINKDROPPED is
  // last, so it is 6.
  NAVTYPE_LINKCLICKED = 0,
  NAVTYPE_FORMSUBMITTED,
  NAVTYPE_BACKFORWARD,
  NAVTYPE_RELOAD,
  NAVTYPE_FORMRESUBMITTED,
  NAVTYPE_OTHER,
  NAVTYPE_LINKDROPPED,
} cef_handler_navtype_t;

// Values 0 to 2, passed as source to on_set_focus.
typedef enum { FOCUS_SOURCE_NAVIGATION = 0, FOCUS_SOURCE_SYSTEM, FOCUS_SOURCE_WIDGET } cef_handler_focus_source_t;

// Values 0 to 3, passed as type to on_key_event.
typedef enum { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR } cef_handler_keyevent_type_t;

typedef enum {
  // UNSUPPORTED is 0 and the rest count up to XPATH_NAMESPACE at 13. cef_domnode_t::get_type
  // returns this enum, while cef_domdocument_t::get_type returns a plain int.
  DOM_NODE_TYPE_UNSUPPORTED = 0,
  DOM_NODE_TYPE_ELEMENT,
  DOM_NODE_TYPE_ATTRIBUTE,
  DOM_NODE_TYPE_TEXT,
  DOM_NODE_TYPE_CDATA_SECTION,
  DOM_NODE_TYPE_ENTITY_REFERENCE,
  DOM_NODE_TYPE_ENTITY,
  DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS,
  DOM_NODE_TYPE_COMMENT,
  DOM_NODE_TYPE_DOCUMENT,
  DOM_NODE_TYPE_DOCUMENT_TYPE,
  DOM_NODE_TYPE_DOCUMENT_FRAGMENT,
  DOM_NODE_TYPE_NOTATION,
  DOM_NODE_TYPE_XPATH_NAMESPACE,
} cef_dom_node_type_t;

typedef struct _cef_urlparts_t {
  // cef_parse_url writes these eight inline texts through a non-const pointer, and cef_create_url
  // reads them through a const one, so one record can go from URL to parts and back.
  cef_string_t spec, scheme, username, password, host, port, path, query;
} cef_urlparts_t;

// ---------------------------------------------------------------------------------------------
// Reference counting: every engine object starts with this
// ---------------------------------------------------------------------------------------------

// `size` is the size of the whole struct the base begins. add_ref/release return the new count.
typedef struct _cef_base_t {
  // Every engine struct begins with this base as its first member, so a pointer to the struct and
  // a pointer to its base share an address and can be cast either way. For example, size for
  // cef_request_t on i686 is 16 + 10 × 4 = 56 bytes.
  size_t size;
  // self is the base pointer, and an implementation reaches its own struct by casting it back. A
  // release that returns 0 has dropped the last reference, and the object must not be touched
  // after it.
  int(CEF_CALLBACK* add_ref)(struct _cef_base_t* self);
  int(CEF_CALLBACK* release)(struct _cef_base_t* self);
  // Reads the count without changing it.
  int(CEF_CALLBACK* get_refct)(struct _cef_base_t* self);
} cef_base_t;

// Declared ahead because frames, browsers, clients and DOM nodes point at each other, for example
// get_browser on a frame and get_main_frame on a browser.
struct _cef_browser_t;
struct _cef_frame_t;
struct _cef_client_t;
struct _cef_request_t;
struct _cef_response_t;
struct _cef_domnode_t;
struct _cef_domdocument_t;

// Objects the program never looks into; the engine exports creators for them.
typedef struct _cef_post_data_t cef_post_data_t;
// Declared but not defined here, so these are incomplete types. Code that includes this header can
// pass and store their pointers, but cannot read their members, call through them or take their
// sizeof.
typedef struct _cef_post_data_element_t cef_post_data_element_t;
typedef struct _cef_stream_reader_t cef_stream_reader_t;
typedef struct _cef_stream_writer_t cef_stream_writer_t;
typedef struct _cef_read_handler_t cef_read_handler_t;
typedef struct _cef_write_handler_t cef_write_handler_t;
typedef struct _cef_v8context_t cef_v8context_t;
typedef struct _cef_v8value_t cef_v8value_t;
typedef struct _cef_v8handler_t cef_v8handler_t;
typedef struct _cef_v8accessor_t cef_v8accessor_t;
typedef struct _cef_v8stack_trace_t cef_v8stack_trace_t;
typedef struct _cef_v8exception_t cef_v8exception_t;
typedef struct _cef_web_urlrequest_t cef_web_urlrequest_t;
typedef struct _cef_web_urlrequest_client_t cef_web_urlrequest_client_t;
typedef struct _cef_xml_reader_t cef_xml_reader_t;
typedef struct _cef_zip_reader_t cef_zip_reader_t;
typedef struct _cef_cookie_manager_t cef_cookie_manager_t;
typedef struct _cef_web_plugin_info_t cef_web_plugin_info_t;
// These are two separate types: cef_geolocation_callback_t reaches
// on_request_geolocation_permission, while cef_get_geolocation_callback_t is what
// cef_get_geolocation takes.
typedef struct _cef_geolocation_callback_t cef_geolocation_callback_t;
typedef struct _cef_get_geolocation_callback_t cef_get_geolocation_callback_t;
// Taken by cef_post_task and by cef_post_delayed_task, whose delay_ms is an int64_t.
typedef struct _cef_task_t cef_task_t;
typedef struct _cef_drag_data_t cef_drag_data_t;
typedef struct _cef_proxy_handler_t cef_proxy_handler_t;
typedef struct _cef_resource_bundle_handler_t cef_resource_bundle_handler_t;
typedef struct _cef_content_filter_t cef_content_filter_t;

// ---------------------------------------------------------------------------------------------
// Requests and responses
// ---------------------------------------------------------------------------------------------

typedef struct _cef_request_t {
  // Like every function-pointer struct here, members are reached by offset. On i686 the base takes
  // 16 bytes and each pointer four, so get_url sits at 16 and set_flags at 52, and inserting or
  // reordering a member breaks every call past it.
  cef_base_t base;
  // Each call returns a new userfree text, so two calls give two records to free.
  cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_request_t* self);
  void(CEF_CALLBACK* set_url)(struct _cef_request_t* self, const cef_string_t* url);
  cef_string_userfree_t(CEF_CALLBACK* get_method)(struct _cef_request_t* self);
  void(CEF_CALLBACK* set_method)(struct _cef_request_t* self, const cef_string_t* method);
  // Returns a post-data object whose type is incomplete here, so it can only be passed on, for
  // example back to set_post_data.
  cef_post_data_t*(CEF_CALLBACK* get_post_data)(struct _cef_request_t* self);
  void(CEF_CALLBACK* set_post_data)(struct _cef_request_t* self, cef_post_data_t* postData);
  // Both header-map calls take a multimap the caller allocated: get fills it and set reads from
  // it. The handle stays the caller's to free.
  void(CEF_CALLBACK* get_header_map)(struct _cef_request_t* self, cef_string_multimap_t headerMap);
  void(CEF_CALLBACK* set_header_map)(struct _cef_request_t* self, cef_string_multimap_t headerMap);
  int(CEF_CALLBACK* get_flags)(struct _cef_request_t* self);
  void(CEF_CALLBACK* set_flags)(struct _cef_request_t* self, int flags);
} cef_request_t;

typedef struct _cef_response_t {
  cef_base_t base;
  // The status is an int code, and the texts come back as userfree records like the request
  // getters.
  int(CEF_CALLBACK* get_status)(struct _cef_response_t* self);
  void(CEF_CALLBACK* set_status)(struct _cef_response_t* self, int status);
  cef_string_userfree_t(CEF_CALLBACK* get_status_text)(struct _cef_response_t* self);
  void(CEF_CALLBACK* set_status_text)(struct _cef_response_t* self, const cef_string_t* statusText);
  cef_string_userfree_t(CEF_CALLBACK* get_mime_type)(struct _cef_response_t* self);
  void(CEF_CALLBACK* set_mime_type)(struct _cef_response_t* self, const cef_string_t* mimeType);
  // Looks up one header by name. get_header_map yields them all in a multimap, where a repeated
  // name keeps each of its values.
  cef_string_userfree_t(CEF_CALLBACK* get_header)(struct _cef_response_t* self, const cef_string_t* name);
  void(CEF_CALLBACK* get_header_map)(struct _cef_response_t* self, cef_string_multimap_t headerMap);
  void(CEF_CALLBACK* set_header_map)(struct _cef_response_t* self, cef_string_multimap_t headerMap);
} cef_response_t;

// ---------------------------------------------------------------------------------------------
// Custom schemes
// ---------------------------------------------------------------------------------------------

typedef struct _cef_scheme_registrar_t {
  cef_base_t base;
  // Three int flags per scheme. The registrar reaches the program only as the argument of
  // cef_app_t::on_register_custom_schemes.
  int(CEF_CALLBACK* add_custom_scheme)(struct _cef_scheme_registrar_t* self, const cef_string_t* scheme_name,
                                       int is_standard, int is_local, int is_display_isolated);
} cef_scheme_registrar_t;

// Given to a scheme handler so it can say when headers and bytes are ready.
typedef struct _cef_scheme_handler_callback_t {
  cef_base_t base;
  // The engine-side signals a handler uses when its data is ready after the call that started the
  // work has returned.
  void(CEF_CALLBACK* headers_available)(struct _cef_scheme_handler_callback_t* self);
  void(CEF_CALLBACK* bytes_available)(struct _cef_scheme_handler_callback_t* self);
  void(CEF_CALLBACK* cancel)(struct _cef_scheme_handler_callback_t* self);
} cef_scheme_handler_callback_t;

// One handler per request. The engine calls process_request, then get_response_headers once,
// then read_response until it has the announced length; cancel may come at any time.
typedef struct _cef_scheme_handler_t {
  cef_base_t base;
  // The callback argument lets the handler answer later. A handler that keeps it past the call
  // needs an add_ref on its base, and a release when it is done.
  int(CEF_CALLBACK* process_request)(struct _cef_scheme_handler_t* self, cef_request_t* request,
                                     cef_scheme_handler_callback_t* callback);
  // response is filled in place, response_length is an int64_t written through the pointer, and
  // redirectUrl is an output text.
  void(CEF_CALLBACK* get_response_headers)(struct _cef_scheme_handler_t* self, cef_response_t* response,
                                           int64_t* response_length, cef_string_t* redirectUrl);
  // Copies at most bytes_to_read bytes into data_out and stores the count in bytes_read. For a
  // 10000-byte body and 4096-byte reads, that is 4096, 4096, then 1808.
  int(CEF_CALLBACK* read_response)(struct _cef_scheme_handler_t* self, void* data_out, int bytes_to_read,
                                   int* bytes_read, cef_scheme_handler_callback_t* callback);
  void(CEF_CALLBACK* cancel)(struct _cef_scheme_handler_t* self);
} cef_scheme_handler_t;

typedef struct _cef_scheme_handler_factory_t {
  cef_base_t base;
  // Returns a handler for one request to scheme_name. The factory itself is registered with
  // cef_register_scheme_handler_factory for a scheme and domain pair.
  cef_scheme_handler_t*(CEF_CALLBACK* create)(struct _cef_scheme_handler_factory_t* self,
                                              struct _cef_browser_t* browser, const cef_string_t* scheme_name,
                                              cef_request_t* request);
} cef_scheme_handler_factory_t;

// ---------------------------------------------------------------------------------------------
// The application object given to cef_initialize
// ---------------------------------------------------------------------------------------------

typedef struct _cef_app_t {
  // Given to cef_initialize, along with the settings. Apart from the scheme callback, its getters
  // return handlers whose types are incomplete in this header.
  cef_base_t base;
  void(CEF_CALLBACK* on_register_custom_schemes)(struct _cef_app_t* self, cef_scheme_registrar_t* registrar);
  cef_resource_bundle_handler_t*(CEF_CALLBACK* get_resource_bundle_handler)(struct _cef_app_t* self);
  cef_proxy_handler_t*(CEF_CALLBACK* get_proxy_handler)(struct _cef_app_t* self);
} cef_app_t;

// ---------------------------------------------------------------------------------------------
// DOM
// ---------------------------------------------------------------------------------------------

typedef struct _cef_domevent_t {
  // An event object as handed to handle_event. get_type gives a userfree text, and the other
  // getters give a document, a node or int answers.
  cef_base_t base;
  cef_string_userfree_t(CEF_CALLBACK* get_type)(struct _cef_domevent_t* self);
  int(CEF_CALLBACK* get_category)(struct _cef_domevent_t* self);
  int(CEF_CALLBACK* get_phase)(struct _cef_domevent_t* self);
  int(CEF_CALLBACK* can_bubble)(struct _cef_domevent_t* self);
  int(CEF_CALLBACK* can_cancel)(struct _cef_domevent_t* self);
  struct _cef_domdocument_t*(CEF_CALLBACK* get_document)(struct _cef_domevent_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_target)(struct _cef_domevent_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_current_target)(struct _cef_domevent_t* self);
} cef_domevent_t;

typedef struct _cef_domevent_listener_t {
  cef_base_t base;
  // Registered through cef_domnode_t::add_event_listener, which also takes the event type and an
  // int useCapture flag.
  void(CEF_CALLBACK* handle_event)(struct _cef_domevent_listener_t* self, cef_domevent_t* event);
} cef_domevent_listener_t;

typedef struct _cef_domnode_t {
  cef_base_t base;
  cef_dom_node_type_t(CEF_CALLBACK* get_type)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* is_text)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* is_element)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* is_same)(struct _cef_domnode_t* self, struct _cef_domnode_t* that);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_domnode_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_value)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* set_value)(struct _cef_domnode_t* self, const cef_string_t* value);
  cef_string_userfree_t(CEF_CALLBACK* get_as_markup)(struct _cef_domnode_t* self);
  struct _cef_domdocument_t*(CEF_CALLBACK* get_document)(struct _cef_domnode_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_parent)(struct _cef_domnode_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_previous_sibling)(struct _cef_domnode_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_next_sibling)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* has_children)(struct _cef_domnode_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_first_child)(struct _cef_domnode_t* self);
  struct _cef_domnode_t*(CEF_CALLBACK* get_last_child)(struct _cef_domnode_t* self);
  void(CEF_CALLBACK* add_event_listener)(struct _cef_domnode_t* self, const cef_string_t* eventType,
                                         cef_domevent_listener_t* listener, int useCapture);
  cef_string_userfree_t(CEF_CALLBACK* get_element_tag_name)(struct _cef_domnode_t* self);
  int(CEF_CALLBACK* has_element_attribute)(struct _cef_domnode_t* self, const cef_string_t* attrName);
  cef_string_userfree_t(CEF_CALLBACK* get_element_attribute)(struct _cef_domnode_t* self,
                                                             const cef_string_t* attrName);
  cef_string_userfree_t(CEF_CALLBACK* get_element_inner_text)(struct _cef_domnode_t* self);
} cef_domnode_t;

typedef struct _cef_domdocument_t {
  cef_base_t base;
  // Returns int, unlike cef_domnode_t::get_type.
  int(CEF_CALLBACK* get_type)(struct _cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_document)(struct _cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_body)(struct _cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_head)(struct _cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_title)(struct _cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_element_by_id)(struct _cef_domdocument_t* self, const cef_string_t* id);
  cef_domnode_t*(CEF_CALLBACK* get_focused_node)(struct _cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_base_url)(struct _cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_complete_url)(struct _cef_domdocument_t* self,
                                                        const cef_string_t* partialURL);
} cef_domdocument_t;

// Called back on the engine's main thread with the frame's document.
typedef struct _cef_domvisitor_t {
  cef_base_t base;
  // Passed to cef_frame_t::visit_dom.
  void(CEF_CALLBACK* visit)(struct _cef_domvisitor_t* self, cef_domdocument_t* document);
} cef_domvisitor_t;

// ---------------------------------------------------------------------------------------------
// Frames and browsers
// ---------------------------------------------------------------------------------------------

typedef struct _cef_frame_t {
  cef_base_t base;
  void(CEF_CALLBACK* undo)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* redo)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* cut)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* copy)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* paste)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* del)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* select_all)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* print)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* view_source)(struct _cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_source)(struct _cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_text)(struct _cef_frame_t* self);
  // The request may come from the cef_request_create entry point, while load_url takes just an
  // address.
  void(CEF_CALLBACK* load_request)(struct _cef_frame_t* self, cef_request_t* request);
  void(CEF_CALLBACK* load_url)(struct _cef_frame_t* self, const cef_string_t* url);
  void(CEF_CALLBACK* load_string)(struct _cef_frame_t* self, const cef_string_t* string_val,
                                  const cef_string_t* url);
  // The stream may come from one of the cef_stream_reader_create_for_* entry points.
  void(CEF_CALLBACK* load_stream)(struct _cef_frame_t* self, cef_stream_reader_t* stream,
                                  const cef_string_t* url);
  void(CEF_CALLBACK* execute_java_script)(struct _cef_frame_t* self, const cef_string_t* jsCode,
                                          const cef_string_t* scriptUrl, int startLine);
  int(CEF_CALLBACK* is_main)(struct _cef_frame_t* self);
  int(CEF_CALLBACK* is_focused)(struct _cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_frame_t* self);
  int64_t(CEF_CALLBACK* get_identifier)(struct _cef_frame_t* self);
  struct _cef_frame_t*(CEF_CALLBACK* get_parent)(struct _cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_frame_t* self);
  struct _cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* visit_dom)(struct _cef_frame_t* self, cef_domvisitor_t* visitor);
  cef_v8context_t*(CEF_CALLBACK* get_v8context)(struct _cef_frame_t* self);
} cef_frame_t;

// Thirty-four function pointers follow the base, so sizeof(cef_browser_t) is 16 + 34 × 4 = 152 on
// i686, the value its base.size carries.
typedef struct _cef_browser_t {
  cef_base_t base;
  void(CEF_CALLBACK* parent_window_will_close)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* close_browser)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* can_go_back)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* go_back)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* can_go_forward)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* go_forward)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* reload)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* reload_ignore_cache)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* stop_load)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* set_focus)(struct _cef_browser_t* self, int enable);
  cef_window_handle_t(CEF_CALLBACK* get_window_handle)(struct _cef_browser_t* self);
  cef_window_handle_t(CEF_CALLBACK* get_opener_window_handle)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* is_popup)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* has_document)(struct _cef_browser_t* self);
  struct _cef_client_t*(CEF_CALLBACK* get_client)(struct _cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_main_frame)(struct _cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_focused_frame)(struct _cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_frame)(struct _cef_browser_t* self, const cef_string_t* name);
  // Fills a list the caller allocated with cef_string_list_alloc, and returns nothing.
  void(CEF_CALLBACK* get_frame_names)(struct _cef_browser_t* self, cef_string_list_t names);
  // identifier is an int the caller picks; it matches by name the identifier of
  // cef_find_handler_t::on_find_result. forward, matchCase and findNext are int flags.
  void(CEF_CALLBACK* find)(struct _cef_browser_t* self, int identifier, const cef_string_t* searchText,
                           int forward, int matchCase, int findNext);
  void(CEF_CALLBACK* stop_finding)(struct _cef_browser_t* self, int clearSelection);
  double(CEF_CALLBACK* get_zoom_level)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* set_zoom_level)(struct _cef_browser_t* self, double zoomLevel);
  void(CEF_CALLBACK* clear_history)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* show_dev_tools)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* close_dev_tools)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* is_window_rendering_disabled)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* invalidate)(struct _cef_browser_t* self, const cef_rect_t* dirtyRect);
  // The send_* input calls take only plain int arguments: coordinates, types, flags and counts.
  void(CEF_CALLBACK* send_key_event)(struct _cef_browser_t* self, int type, int key, int modifiers,
                                     int sysChar, int imeChar);
  void(CEF_CALLBACK* send_mouse_click_event)(struct _cef_browser_t* self, int x, int y, int type,
                                             int mouseUp, int clickCount);
  void(CEF_CALLBACK* send_mouse_move_event)(struct _cef_browser_t* self, int x, int y, int mouseLeave);
  void(CEF_CALLBACK* send_mouse_wheel_event)(struct _cef_browser_t* self, int x, int y, int deltaX,
                                             int deltaY);
  void(CEF_CALLBACK* send_focus_event)(struct _cef_browser_t* self, int setFocus);
  void(CEF_CALLBACK* send_capture_lost_event)(struct _cef_browser_t* self);
} cef_browser_t;

// ---------------------------------------------------------------------------------------------
// The client: the program's sixteen handlers
// ---------------------------------------------------------------------------------------------

typedef struct _cef_download_handler_t {
  cef_base_t base;
  // Non-zero continues the download, zero stops it.
  int(CEF_CALLBACK* received_data)(struct _cef_download_handler_t* self, void* data, int data_size);
  void(CEF_CALLBACK* complete)(struct _cef_download_handler_t* self);
} cef_download_handler_t;

typedef struct _cef_life_span_handler_t {
  cef_base_t base;
  // client is a cef_client_t**, and windowInfo and settings are non-const, so the handler may swap
  // the popup's client and edit its window and settings before answering.
  int(CEF_CALLBACK* on_before_popup)(struct _cef_life_span_handler_t* self, cef_browser_t* parentBrowser,
                                     const cef_popup_features_t* popupFeatures, cef_window_info_t* windowInfo,
                                     const cef_string_t* url, struct _cef_client_t** client,
                                     cef_browser_settings_t* settings);
  void(CEF_CALLBACK* on_after_created)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
  int(CEF_CALLBACK* run_modal)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
  int(CEF_CALLBACK* do_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
  void(CEF_CALLBACK* on_before_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
} cef_life_span_handler_t;

typedef struct _cef_load_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_load_start)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame);
  void(CEF_CALLBACK* on_load_end)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  int httpStatusCode);
  // errorText is non-const, so the handler can write the text for the failure, while failedUrl is
  // read only.
  int(CEF_CALLBACK* on_load_error)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                   int errorCode, const cef_string_t* failedUrl, cef_string_t* errorText);
} cef_load_handler_t;

typedef struct _cef_request_handler_t {
  cef_base_t base;
  // navType is a cef_handler_navtype_t value, and isRedirect is an int flag.
  int(CEF_CALLBACK* on_before_browse)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                      cef_frame_t* frame, cef_request_t* request, cef_handler_navtype_t navType,
                                      int isRedirect);
  // Three outputs: redirectUrl, resourceStream written through a cef_stream_reader_t**, and
  // response filled in place.
  int(CEF_CALLBACK* on_before_resource_load)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                             cef_request_t* request, cef_string_t* redirectUrl,
                                             cef_stream_reader_t** resourceStream, cef_response_t* response,
                                             int loadFlags);
  // new_url is writable, while old_url is only read.
  void(CEF_CALLBACK* on_resource_redirect)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* old_url, cef_string_t* new_url);
  // filter is an out pointer to a content-filter type that is incomplete here.
  void(CEF_CALLBACK* on_resource_response)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* url, cef_response_t* response,
                                           cef_content_filter_t** filter);
  // allowOSExecution is an int written through the pointer.
  int(CEF_CALLBACK* on_protocol_execution)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* url, int* allowOSExecution);
  // Answer non-zero and set *handler to take the download; *handler stays empty to refuse it.
  int(CEF_CALLBACK* get_download_handler)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                          const cef_string_t* mimeType, const cef_string_t* fileName,
                                          int64_t contentLength, cef_download_handler_t** handler);
  // Answer non-zero with username and password filled to log in; zero refuses.
  int(CEF_CALLBACK* get_auth_credentials)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                          int isProxy, const cef_string_t* host, int port,
                                          const cef_string_t* realm, const cef_string_t* scheme,
                                          cef_string_t* username, cef_string_t* password);
  // Returns a cookie-manager pointer, such as one from cef_cookie_manager_get_global_manager or
  // cef_cookie_manager_create_manager.
  cef_cookie_manager_t*(CEF_CALLBACK* get_cookie_manager)(struct _cef_request_handler_t* self,
                                                          cef_browser_t* browser, const cef_string_t* main_url);
} cef_request_handler_t;

typedef struct _cef_display_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_nav_state_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                          int canGoBack, int canGoForward);
  void(CEF_CALLBACK* on_address_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                        cef_frame_t* frame, const cef_string_t* url);
  void(CEF_CALLBACK* on_contents_size_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                              cef_frame_t* frame, int width, int height);
  void(CEF_CALLBACK* on_title_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                      const cef_string_t* title);
  // text is non-const here, unlike in the other display callbacks, so the handler may rewrite the
  // tooltip.
  int(CEF_CALLBACK* on_tooltip)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_string_t* text);
  void(CEF_CALLBACK* on_status_message)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* value, cef_handler_statustype_t type);
  int(CEF_CALLBACK* on_console_message)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* message, const cef_string_t* source, int line);
} cef_display_handler_t;

typedef struct _cef_focus_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_take_focus)(struct _cef_focus_handler_t* self, cef_browser_t* browser, int next);
  int(CEF_CALLBACK* on_set_focus)(struct _cef_focus_handler_t* self, cef_browser_t* browser,
                                  cef_handler_focus_source_t source);
  void(CEF_CALLBACK* on_focused_node_changed)(struct _cef_focus_handler_t* self, cef_browser_t* browser,
                                              cef_frame_t* frame, cef_domnode_t* node);
} cef_focus_handler_t;

typedef struct _cef_keyboard_handler_t {
  cef_base_t base;
  // code, modifiers, isSystemKey and isAfterJavaScript are plain ints.
  int(CEF_CALLBACK* on_key_event)(struct _cef_keyboard_handler_t* self, cef_browser_t* browser,
                                  cef_handler_keyevent_type_t type, int code, int modifiers, int isSystemKey,
                                  int isAfterJavaScript);
} cef_keyboard_handler_t;

typedef struct _cef_menu_handler_t {
  cef_base_t base;
  // Non-zero: the program handles the menu, and the engine shows none.
  int(CEF_CALLBACK* on_before_menu)(struct _cef_menu_handler_t* self, cef_browser_t* browser,
                                    const cef_menu_info_t* menuInfo);
  // label is an output text for the given menuId.
  void(CEF_CALLBACK* get_menu_label)(struct _cef_menu_handler_t* self, cef_browser_t* browser, int menuId,
                                     cef_string_t* label);
  int(CEF_CALLBACK* on_menu_action)(struct _cef_menu_handler_t* self, cef_browser_t* browser, int menuId);
} cef_menu_handler_t;

typedef struct _cef_permission_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* on_before_script_extension_load)(struct _cef_permission_handler_t* self,
                                                     cef_browser_t* browser, cef_frame_t* frame,
                                                     const cef_string_t* extensionName);
} cef_permission_handler_t;

typedef struct _cef_print_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* get_print_options)(struct _cef_print_handler_t* self, cef_browser_t* browser,
                                       cef_print_options_t* printOptions);
  // Six writable texts, one per header or footer position, plus currentPage and maxPages as ints.
  // url and title are read only.
  int(CEF_CALLBACK* get_print_header_footer)(struct _cef_print_handler_t* self, cef_browser_t* browser,
                                             cef_frame_t* frame, const cef_print_info_t* printInfo,
                                             const cef_string_t* url, const cef_string_t* title, int currentPage,
                                             int maxPages, cef_string_t* topLeft, cef_string_t* topCenter,
                                             cef_string_t* topRight, cef_string_t* bottomLeft,
                                             cef_string_t* bottomCenter, cef_string_t* bottomRight);
} cef_print_handler_t;

typedef struct _cef_find_handler_t {
  cef_base_t base;
  // count, activeMatchOrdinal and finalUpdate are ints, and selectionRect is read only.
  void(CEF_CALLBACK* on_find_result)(struct _cef_find_handler_t* self, cef_browser_t* browser, int identifier,
                                     int count, const cef_rect_t* selectionRect, int activeMatchOrdinal,
                                     int finalUpdate);
} cef_find_handler_t;

typedef struct _cef_jsdialog_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* on_jsalert)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                const cef_string_t* message);
  // retval is an int written through the pointer.
  int(CEF_CALLBACK* on_jsconfirm)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser,
                                  cef_frame_t* frame, const cef_string_t* message, int* retval);
  // Two outputs: the int retval and the text result.
  int(CEF_CALLBACK* on_jsprompt)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 const cef_string_t* message, const cef_string_t* defaultValue, int* retval,
                                 cef_string_t* result);
} cef_jsdialog_handler_t;

typedef struct _cef_v8context_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_context_created)(struct _cef_v8context_handler_t* self, cef_browser_t* browser,
                                         cef_frame_t* frame, cef_v8context_t* context);
  void(CEF_CALLBACK* on_context_released)(struct _cef_v8context_handler_t* self, cef_browser_t* browser,
                                          cef_frame_t* frame, cef_v8context_t* context);
  void(CEF_CALLBACK* on_uncaught_exception)(struct _cef_v8context_handler_t* self, cef_browser_t* browser,
                                            cef_frame_t* frame, cef_v8context_t* context,
                                            cef_v8exception_t* exception, cef_v8stack_trace_t* stackTrace);
} cef_v8context_handler_t;

typedef struct _cef_render_handler_t {
  cef_base_t base;
  // The rect getters write through rect. get_screen_point turns viewX and viewY into two int
  // outputs.
  int(CEF_CALLBACK* get_view_rect)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  int(CEF_CALLBACK* get_screen_rect)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                     cef_rect_t* rect);
  int(CEF_CALLBACK* get_screen_point)(struct _cef_render_handler_t* self, cef_browser_t* browser, int viewX,
                                      int viewY, int* screenX, int* screenY);
  void(CEF_CALLBACK* on_popup_show)(struct _cef_render_handler_t* self, cef_browser_t* browser, int show);
  void(CEF_CALLBACK* on_popup_size)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                    const cef_rect_t* rect);
  // dirtyRects points at dirtyRectsCount rectangles, counted as a size_t, and buffer is const, so
  // the pixels are only read.
  void(CEF_CALLBACK* on_paint)(struct _cef_render_handler_t* self, cef_browser_t* browser, int type,
                               size_t dirtyRectsCount, const cef_rect_t* dirtyRects, const void* buffer);
  void(CEF_CALLBACK* on_cursor_change)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                       cef_cursor_handle_t cursor);
} cef_render_handler_t;

typedef struct _cef_drag_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* on_drag_start)(struct _cef_drag_handler_t* self, cef_browser_t* browser,
                                   cef_drag_data_t* dragData, int mask);
  int(CEF_CALLBACK* on_drag_enter)(struct _cef_drag_handler_t* self, cef_browser_t* browser,
                                   cef_drag_data_t* dragData, int mask);
} cef_drag_handler_t;

typedef struct _cef_geolocation_handler_t {
  cef_base_t base;
  // request_id appears in both geolocation callbacks, so a cancel can be matched to its request by
  // number.
  void(CEF_CALLBACK* on_request_geolocation_permission)(struct _cef_geolocation_handler_t* self,
                                                        cef_browser_t* browser, const cef_string_t* requesting_url,
                                                        int request_id, cef_geolocation_callback_t* callback);
  void(CEF_CALLBACK* on_cancel_geolocation_permission)(struct _cef_geolocation_handler_t* self,
                                                       cef_browser_t* browser, const cef_string_t* requesting_url,
                                                       int request_id);
} cef_geolocation_handler_t;

typedef struct _cef_zoom_handler_t {
  cef_base_t base;
  // zoomLevel is a double written through the pointer here, and a double passed by value in
  // on_set_zoom_level.
  int(CEF_CALLBACK* on_get_zoom_level)(struct _cef_zoom_handler_t* self, cef_browser_t* browser,
                                       const cef_string_t* url, double* zoomLevel);
  int(CEF_CALLBACK* on_set_zoom_level)(struct _cef_zoom_handler_t* self, cef_browser_t* browser,
                                       const cef_string_t* url, double zoomLevel);
} cef_zoom_handler_t;

// The program's side of a browser: each getter returns a new reference (or NULL for none).
typedef struct _cef_client_t {
  // Sixteen getters follow the base, so sizeof(cef_client_t) is 16 + 16 × 4 = 80 on i686. A
  // getter's place in this order fixes its slot.
  cef_base_t base;
  cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(struct _cef_client_t* self);
  cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(struct _cef_client_t* self);
  cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(struct _cef_client_t* self);
  cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(struct _cef_client_t* self);
  cef_focus_handler_t*(CEF_CALLBACK* get_focus_handler)(struct _cef_client_t* self);
  cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(struct _cef_client_t* self);
  cef_menu_handler_t*(CEF_CALLBACK* get_menu_handler)(struct _cef_client_t* self);
  cef_permission_handler_t*(CEF_CALLBACK* get_permission_handler)(struct _cef_client_t* self);
  cef_print_handler_t*(CEF_CALLBACK* get_print_handler)(struct _cef_client_t* self);
  cef_find_handler_t*(CEF_CALLBACK* get_find_handler)(struct _cef_client_t* self);
  cef_jsdialog_handler_t*(CEF_CALLBACK* get_jsdialog_handler)(struct _cef_client_t* self);
  cef_v8context_handler_t*(CEF_CALLBACK* get_v8context_handler)(struct _cef_client_t* self);
  cef_render_handler_t*(CEF_CALLBACK* get_render_handler)(struct _cef_client_t* self);
  cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(struct _cef_client_t* self);
  cef_geolocation_handler_t*(CEF_CALLBACK* get_geolocation_handler)(struct _cef_client_t* self);
  cef_zoom_handler_t*(CEF_CALLBACK* get_zoom_handler)(struct _cef_client_t* self);
} cef_client_t;

}  // extern "C"
