// The browser engine's C interface (libcef.dll, version 1), as the engine declares it for
// 32-bit Windows: the same records, member order, sizes, offsets, enum values and calling
// conventions. Both sides use it: the program, which loads the library at run time, and the
// stand-in engine, which exports it. The facts it is written from live in abi/ beside this file;
// the i686 build checks every declared record, method and entry point against them.
//
// Conventions on i686 (one convention on x86_64, so only the i686 build can get these wrong):
//   - exported functions are cdecl (CEF_EXPORT_CALL), undecorated names;
//   - every function-pointer member of an interface record is __stdcall (CEF_CALLBACK);
//   - the dtor of the three string records is a plain cdecl pointer (CEF_STRING_DTOR).
// Every interface record starts with cef_base_t, whose `size` holds the sizeof of the whole
// record; a member that lies beyond `size`, or is null, counts as missing.
//
// References (one rule for both directions):
//   - `self` is passed without any change to its count;
//   - any other object argument carries a reference that the caller added for the callee, who
//     releases it when done (the engine calling our handlers, and us calling the engine);
//   - an object returned by a function carries a reference for the caller;
//   - a cef_string_userfree_t returned by the engine is freed with
//     cef_string_userfree_utf16_free; a `const cef_string_t*` argument is borrowed for the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#if defined(__i386__)
// With __stdcall the callee pops its own arguments, so a handler defined without CEF_CALLBACK
// would leave the i686 stack off by its argument bytes after every call from the engine.
#define CEF_CALLBACK __stdcall
// Exports use the caller-pops convention, unlike the interface members, so a pointer type for an
// entry point must use this macro and not CEF_CALLBACK.
#define CEF_EXPORT_CALL __cdecl
// The string dtor takes only the buffer pointer; it differs from CEF_CALLBACK, so assigning a
// __stdcall function here would not compile on i686.
#define CEF_STRING_DTOR __cdecl
#else
#define CEF_CALLBACK
#define CEF_EXPORT_CALL
#define CEF_STRING_DTOR
#endif

extern "C" {

// The engine's two-byte text unit. The engine names it wchar_t; char16_t has the same size,
// alignment and representation and is what the program's UTF-16 texts are made of.
typedef char16_t cef_char16_t;
// If the two types differed in size, cef_string_wide_t and cef_string_utf16_t would disagree on
// unit size, so the build stops here instead of producing a wrong layout.
static_assert(sizeof(cef_char16_t) == sizeof(wchar_t), "engine text units are two bytes");

// The engine's window and cursor types are the plain Win32 handles, so they pass to and from Win32
// calls without conversion.
typedef HWND cef_window_handle_t;
typedef HCURSOR cef_cursor_handle_t;

// ---------------------------------------------------------------------------------------------
// Texts, lists and maps
// ---------------------------------------------------------------------------------------------

// A text. `dtor`, when set, frees `str`; a text with no dtor does not own its buffer.
typedef struct _cef_string_wide_t {
  // On i686 each of the three text records is 12 bytes: a 4-byte pointer, a 4-byte size_t and a
  // 4-byte dtor pointer.
  wchar_t* str;
  size_t length;
  // A copy of a record that keeps dtor set would free the same buffer twice, so only one copy may
  // keep the dtor.
  void(CEF_STRING_DTOR* dtor)(wchar_t* str);
} cef_string_wide_t;

// Same layout as the wide record, with char units.
typedef struct _cef_string_utf8_t {
  char* str;
  size_t length;
  void(CEF_STRING_DTOR* dtor)(char* str);
} cef_string_utf8_t;

// The record that every text member and argument below uses, through cef_string_t.
typedef struct _cef_string_utf16_t {
  cef_char16_t* str;
  size_t length;
  void(CEF_STRING_DTOR* dtor)(cef_char16_t* str);
} cef_string_utf16_t;

// Because the alias is the UTF-16 record, the program's char16_t texts can be pointed at by str
// directly, with length and no dtor, to pass them borrowed.
typedef cef_string_utf16_t cef_string_t;
// A text allocated by the engine and handed to the caller, who frees it with
// cef_string_userfree_utf16_free.
typedef cef_string_utf16_t* cef_string_userfree_utf16_t;
// The unqualified userfree name is the UTF-16 pointer, matching cef_string_t; every getter below
// that returns text uses it.
typedef cef_string_userfree_utf16_t cef_string_userfree_t;
// Pointer forms for the wide and UTF-8 records, which no record in this header returns.
typedef cef_string_wide_t* cef_string_userfree_wide_t;
typedef cef_string_utf8_t* cef_string_userfree_utf8_t;

// All three collection handles are bare void*, so the compiler cannot tell them apart: a map
// passed where a multimap is expected still compiles.
typedef void* cef_string_list_t;
typedef void* cef_string_map_t;
typedef void* cef_string_multimap_t;

// ---------------------------------------------------------------------------------------------
// Records, declared below or used only by pointer
// ---------------------------------------------------------------------------------------------

// The record tags are the engine's own names, leading underscore included.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _cef_settings_t cef_settings_t;
// Declaring the tags ahead lets records refer to each other in either order, as the browser, frame
// and handler records do below.
typedef struct _cef_browser_settings_t cef_browser_settings_t;
typedef struct _cef_window_info_t cef_window_info_t;
typedef struct _cef_rect_t cef_rect_t;
typedef struct _cef_key_info_t cef_key_info_t;
typedef struct _cef_menu_info_t cef_menu_info_t;
typedef struct _cef_popup_features_t cef_popup_features_t;
typedef struct _cef_paper_metrics cef_paper_metrics;
typedef struct _cef_print_margins cef_print_margins;
typedef struct _cef_print_options_t cef_print_options_t;
typedef struct _cef_print_info_t cef_print_info_t;
typedef struct _cef_urlparts_t cef_urlparts_t;
// The typedef must come before the record so that its own members can take a cef_base_t* self.
typedef struct _cef_base_t cef_base_t;
typedef struct _cef_request_t cef_request_t;
typedef struct _cef_response_t cef_response_t;
typedef struct _cef_scheme_registrar_t cef_scheme_registrar_t;
typedef struct _cef_scheme_handler_callback_t cef_scheme_handler_callback_t;
typedef struct _cef_scheme_handler_t cef_scheme_handler_t;
typedef struct _cef_scheme_handler_factory_t cef_scheme_handler_factory_t;
typedef struct _cef_app_t cef_app_t;
typedef struct _cef_domevent_t cef_domevent_t;
typedef struct _cef_domevent_listener_t cef_domevent_listener_t;
typedef struct _cef_domnode_t cef_domnode_t;
typedef struct _cef_domdocument_t cef_domdocument_t;
typedef struct _cef_domvisitor_t cef_domvisitor_t;
typedef struct _cef_frame_t cef_frame_t;
// The browser is named by the frame, scheme factory and every handler before its record appears.
typedef struct _cef_browser_t cef_browser_t;
typedef struct _cef_download_handler_t cef_download_handler_t;
typedef struct _cef_life_span_handler_t cef_life_span_handler_t;
typedef struct _cef_load_handler_t cef_load_handler_t;
typedef struct _cef_request_handler_t cef_request_handler_t;
typedef struct _cef_display_handler_t cef_display_handler_t;
typedef struct _cef_focus_handler_t cef_focus_handler_t;
typedef struct _cef_keyboard_handler_t cef_keyboard_handler_t;
typedef struct _cef_menu_handler_t cef_menu_handler_t;
typedef struct _cef_permission_handler_t cef_permission_handler_t;
typedef struct _cef_print_handler_t cef_print_handler_t;
typedef struct _cef_find_handler_t cef_find_handler_t;
typedef struct _cef_jsdialog_handler_t cef_jsdialog_handler_t;
typedef struct _cef_v8context_handler_t cef_v8context_handler_t;
typedef struct _cef_render_handler_t cef_render_handler_t;
typedef struct _cef_drag_handler_t cef_drag_handler_t;
typedef struct _cef_geolocation_handler_t cef_geolocation_handler_t;
typedef struct _cef_zoom_handler_t cef_zoom_handler_t;
// The client is referred to by the browser's get_client and by on_before_popup before it is
// defined.
typedef struct _cef_client_t cef_client_t;

// Objects the program never looks into.
typedef struct _cef_post_data_t cef_post_data_t;
// These stay incomplete types, so any sizeof or member access on them fails to compile, and the
// program cannot depend on a layout this header does not give.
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
typedef struct _cef_v8stack_frame_t cef_v8stack_frame_t;
typedef struct _cef_v8exception_t cef_v8exception_t;
typedef struct _cef_web_urlrequest_t cef_web_urlrequest_t;
typedef struct _cef_web_urlrequest_client_t cef_web_urlrequest_client_t;
typedef struct _cef_xml_reader_t cef_xml_reader_t;
typedef struct _cef_zip_reader_t cef_zip_reader_t;
typedef struct _cef_cookie_manager_t cef_cookie_manager_t;
typedef struct _cef_cookie_visitor_t cef_cookie_visitor_t;
typedef struct _cef_cookie_t cef_cookie_t;
typedef struct _cef_web_plugin_info_t cef_web_plugin_info_t;
typedef struct _cef_geolocation_callback_t cef_geolocation_callback_t;
typedef struct _cef_get_geolocation_callback_t cef_get_geolocation_callback_t;
typedef struct _cef_geoposition_t cef_geoposition_t;
typedef struct _cef_task_t cef_task_t;
typedef struct _cef_drag_data_t cef_drag_data_t;
typedef struct _cef_proxy_handler_t cef_proxy_handler_t;
typedef struct _cef_proxy_info_t cef_proxy_info_t;
typedef struct _cef_resource_bundle_handler_t cef_resource_bundle_handler_t;
typedef struct _cef_content_filter_t cef_content_filter_t;
typedef struct _cef_command_line_t cef_command_line_t;
// Also incomplete, and used only through pointers.
typedef struct _cef_time_t cef_time_t;
typedef struct _cef_plugin_info_t cef_plugin_info_t;
// NOLINTEND(bugprone-reserved-identifier)

// ---------------------------------------------------------------------------------------------
// Enums
// ---------------------------------------------------------------------------------------------

typedef enum {
  // The values stored in cef_settings_t::graphics_implementation.
  ANGLE_IN_PROCESS = 0,
  ANGLE_IN_PROCESS_COMMAND_BUFFER = 1,
  DESKTOP_IN_PROCESS = 2,
  DESKTOP_IN_PROCESS_COMMAND_BUFFER = 3,
} cef_graphics_implementation_t;

typedef enum {
  // The -1 makes the enum's type signed; no value is named between 3 and 99.
  LOGSEVERITY_VERBOSE = -1,
  LOGSEVERITY_INFO = 0,
  LOGSEVERITY_WARNING = 1,
  LOGSEVERITY_ERROR = 2,
  LOGSEVERITY_ERROR_REPORT = 3,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// The two kinds of web storage; the matching quotas are the two unsigned members of
// cef_settings_t.
typedef enum {
  ST_LOCALSTORAGE = 0,
  ST_SESSIONSTORAGE = 1,
} cef_storage_type_t;

typedef enum {
  // The button argument of send_mouse_click_event.
  MBT_LEFT = 0,
  MBT_MIDDLE = 1,
  MBT_RIGHT = 2,
} cef_mouse_button_type_t;

typedef enum {
  // The first argument of send_key_event, which takes it together with a cef_key_info_t.
  KT_KEYUP = 0,
  KT_KEYDOWN = 1,
  KT_CHAR = 2,
} cef_key_type_t;

typedef enum {
  // The navType passed to on_before_browse; 6 follows OTHER (5), so the values give no order of
  // meaning.
  NAVTYPE_LINKCLICKED = 0,
  NAVTYPE_FORMSUBMITTED = 1,
  NAVTYPE_BACKFORWARD = 2,
  NAVTYPE_RELOAD = 3,
  NAVTYPE_FORMRESUBMITTED = 4,
  NAVTYPE_OTHER = 5,
  NAVTYPE_LINKDROPPED = 6,
} cef_handler_navtype_t;

typedef enum {
  // The errorCode of on_load_error. The codes are grouped by hundreds: -2 to -11 general, the
  // -100s connection and TLS, the -200s certificates, the -300s URLs, redirects and responses,
  // -400 cache and -501 insecure response. No member is zero or positive.
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_UNEXPECTED = -9,
  ERR_ACCESS_DENIED = -10,
  ERR_NOT_IMPLEMENTED = -11,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  ERR_SSL_CLIENT_AUTH_CERT_NEEDED = -110,
  ERR_TUNNEL_CONNECTION_FAILED = -111,
  ERR_NO_SSL_VERSIONS_ENABLED = -112,
  ERR_SSL_VERSION_OR_CIPHER_MISMATCH = -113,
  ERR_SSL_RENEGOTIATION_REQUESTED = -114,
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_CONTAINS_ERRORS = -203,
  ERR_CERT_NO_REVOCATION_MECHANISM = -204,
  ERR_CERT_UNABLE_TO_CHECK_REVOCATION = -205,
  ERR_CERT_REVOKED = -206,
  ERR_CERT_INVALID = -207,
  ERR_CERT_END = -208,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_TOO_MANY_REDIRECTS = -310,
  ERR_UNSAFE_REDIRECT = -311,
  ERR_UNSAFE_PORT = -312,
  ERR_INVALID_RESPONSE = -320,
  ERR_INVALID_CHUNKED_ENCODING = -321,
  ERR_METHOD_NOT_SUPPORTED = -322,
  ERR_UNEXPECTED_PROXY_AUTH = -323,
  ERR_EMPTY_RESPONSE = -324,
  ERR_RESPONSE_HEADERS_TOO_BIG = -325,
  ERR_CACHE_MISS = -400,
  ERR_INSECURE_RESPONSE = -501,
} cef_handler_errorcode_t;

typedef enum {
  // Bit flags combined in a mask. EVERY sets all 32 bits and needs an unsigned 32-bit type, so in
  // C++ the enum's underlying type becomes unsigned int, still 4 bytes on i686.
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 4294967295,
} cef_drag_operations_mask_t;

typedef enum {
  // Bit flags, each a power of two, so several can be OR'd together.
  V8_ACCESS_CONTROL_DEFAULT = 0,
  V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
  V8_ACCESS_CONTROL_ALL_CAN_WRITE = 2,
  V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 4,
} cef_v8_accesscontrol_t;

typedef enum {
  // Bit flags; NONE is the empty combination.
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 2,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 4,
} cef_v8_propertyattribute_t;

typedef enum {
  // Bits OR'd into cef_menu_info_t::typeFlags; for example, a link on an image inside a selection
  // gives 4 | 8 | 16 = 28.
  MENUTYPE_NONE = 0,
  MENUTYPE_PAGE = 1,
  MENUTYPE_FRAME = 2,
  MENUTYPE_LINK = 4,
  MENUTYPE_IMAGE = 8,
  MENUTYPE_SELECTION = 16,
  MENUTYPE_EDITABLE = 32,
  MENUTYPE_MISSPELLED_WORD = 64,
  MENUTYPE_VIDEO = 128,
  MENUTYPE_AUDIO = 256,
} cef_menu_typebits_t;

typedef enum {
  // Bits OR'd into cef_menu_info_t::editFlags. The two navigation bits are 1 << 28 and 1 << 29,
  // far above the editing bits 1 to 128.
  MENU_CAN_DO_NONE = 0,
  MENU_CAN_UNDO = 1,
  MENU_CAN_REDO = 2,
  MENU_CAN_CUT = 4,
  MENU_CAN_COPY = 8,
  MENU_CAN_PASTE = 16,
  MENU_CAN_DELETE = 32,
  MENU_CAN_SELECT_ALL = 64,
  MENU_CAN_TRANSLATE = 128,
  MENU_CAN_GO_FORWARD = 268435456,
  MENU_CAN_GO_BACK = 536870912,
} cef_menu_capabilitybits_t;

typedef enum {
  // The menuId of get_menu_label and on_menu_action. The ids are grouped by tens: navigation 10 to
  // 14, editing 20 to 26, print and view source 30 and 31.
  MENU_ID_NAV_BACK = 10,
  MENU_ID_NAV_FORWARD = 11,
  MENU_ID_NAV_RELOAD = 12,
  MENU_ID_NAV_RELOAD_NOCACHE = 13,
  MENU_ID_NAV_STOP = 14,
  MENU_ID_UNDO = 20,
  MENU_ID_REDO = 21,
  MENU_ID_CUT = 22,
  MENU_ID_COPY = 23,
  MENU_ID_PASTE = 24,
  MENU_ID_DELETE = 25,
  MENU_ID_SELECTALL = 26,
  MENU_ID_PRINT = 30,
  MENU_ID_VIEWSOURCE = 31,
} cef_menu_id_t;

typedef enum {
  // Chooses the main view or the popup in get_size, set_size, get_image and on_paint.
  PET_VIEW = 0,
  PET_POPUP = 1,
} cef_paint_element_type_t;

typedef enum {
  // Kinds of element in the opaque post data record.
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES = 1,
  PDE_TYPE_FILE = 2,
} cef_postdataelement_type_t;

typedef enum {
  // Bits used in cef_request_t's get_flags and set_flags.
  WUR_FLAG_NONE = 0,
  WUR_FLAG_SKIP_CACHE = 1,
  WUR_FLAG_ALLOW_CACHED_CREDENTIALS = 2,
  WUR_FLAG_ALLOW_COOKIES = 4,
  WUR_FLAG_REPORT_UPLOAD_PROGRESS = 8,
  WUR_FLAG_REPORT_LOAD_TIMING = 16,
  WUR_FLAG_REPORT_RAW_HEADERS = 32,
} cef_weburlrequest_flags_t;

typedef enum {
  // States from UNSENT through DONE in order, with ERROR and ABORT as the two ends after them.
  WUR_STATE_UNSENT = 0,
  WUR_STATE_STARTED = 1,
  WUR_STATE_HEADERS_RECEIVED = 2,
  WUR_STATE_LOADING = 3,
  WUR_STATE_DONE = 4,
  WUR_STATE_ERROR = 5,
  WUR_STATE_ABORT = 6,
} cef_weburlrequest_state_t;

typedef enum {
  // The source argument of on_set_focus.
  FOCUS_SOURCE_NAVIGATION = 0,
  FOCUS_SOURCE_SYSTEM = 1,
  FOCUS_SOURCE_WIDGET = 2,
} cef_handler_focus_source_t;

typedef enum {
  // The type argument of on_key_event.
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN = 1,
  KEYEVENT_KEYUP = 2,
  KEYEVENT_CHAR = 3,
} cef_handler_keyevent_type_t;

typedef enum {
  // Bits OR'd into on_key_event's modifiers; for example, Ctrl+Shift gives 2 | 1 = 3.
  KEY_SHIFT = 1,
  KEY_CTRL = 2,
  KEY_ALT = 4,
  KEY_META = 8,
  KEY_KEYPAD = 16,
} cef_handler_keyevent_modifiers_t;

typedef enum {
  // Engine thread identifiers; TID_UI is 0.
  TID_UI = 0,
  TID_IO = 1,
  TID_FILE = 2,
} cef_thread_id_t;

typedef enum {
  // The paper_type of cef_paper_metrics.
  PT_LETTER = 0,
  PT_LEGAL = 1,
  PT_EXECUTIVE = 2,
  PT_A3 = 3,
  PT_A4 = 4,
  PT_CUSTOM = 5,
} cef_paper_type_t;

typedef enum {
  // The page_orientation of cef_print_options_t.
  PORTRAIT = 0,
  LANDSCAPE = 1,
} cef_page_orientation;

typedef enum {
  // Encodings for the opaque XML reader record.
  XML_ENCODING_NONE = 0,
  XML_ENCODING_UTF8 = 1,
  XML_ENCODING_UTF16LE = 2,
  XML_ENCODING_UTF16BE = 3,
  XML_ENCODING_ASCII = 4,
} cef_xml_encoding_type_t;

typedef enum {
  // Node kinds for the opaque XML reader record.
  XML_NODE_UNSUPPORTED = 0,
  XML_NODE_PROCESSING_INSTRUCTION = 1,
  XML_NODE_DOCUMENT_TYPE = 2,
  XML_NODE_ELEMENT_START = 3,
  XML_NODE_ELEMENT_END = 4,
  XML_NODE_ATTRIBUTE = 5,
  XML_NODE_TEXT = 6,
  XML_NODE_CDATA = 7,
  XML_NODE_ENTITY_REFERENCE = 8,
  XML_NODE_WHITESPACE = 9,
  XML_NODE_COMMENT = 10,
} cef_xml_node_type_t;

typedef enum {
  // The type argument of on_status_message.
  STATUSTYPE_TEXT = 0,
  STATUSTYPE_MOUSEOVER_URL = 1,
  STATUSTYPE_KEYBOARD_FOCUS_URL = 2,
} cef_handler_statustype_t;

typedef enum {
  // Returned by cef_domdocument_t::get_type.
  DOM_DOCUMENT_TYPE_UNKNOWN = 0,
  DOM_DOCUMENT_TYPE_HTML = 1,
  DOM_DOCUMENT_TYPE_XHTML = 2,
  DOM_DOCUMENT_TYPE_PLUGIN = 3,
} cef_dom_document_type_t;

typedef enum {
  // Single-bit categories; get_category returns one of them.
  DOM_EVENT_CATEGORY_UNKNOWN = 0,
  DOM_EVENT_CATEGORY_UI = 1,
  DOM_EVENT_CATEGORY_MOUSE = 2,
  DOM_EVENT_CATEGORY_MUTATION = 4,
  DOM_EVENT_CATEGORY_KEYBOARD = 8,
  DOM_EVENT_CATEGORY_TEXT = 16,
  DOM_EVENT_CATEGORY_COMPOSITION = 32,
  DOM_EVENT_CATEGORY_DRAG = 64,
  DOM_EVENT_CATEGORY_CLIPBOARD = 128,
  DOM_EVENT_CATEGORY_MESSAGE = 256,
  DOM_EVENT_CATEGORY_WHEEL = 512,
  DOM_EVENT_CATEGORY_BEFORE_TEXT_INSERTED = 1024,
  DOM_EVENT_CATEGORY_OVERFLOW = 2048,
  DOM_EVENT_CATEGORY_PAGE_TRANSITION = 4096,
  DOM_EVENT_CATEGORY_POPSTATE = 8192,
  DOM_EVENT_CATEGORY_PROGRESS = 16384,
  DOM_EVENT_CATEGORY_XMLHTTPREQUEST_PROGRESS = 32768,
  DOM_EVENT_CATEGORY_WEBKIT_ANIMATION = 65536,
  DOM_EVENT_CATEGORY_WEBKIT_TRANSITION = 131072,
  DOM_EVENT_CATEGORY_BEFORE_LOAD = 262144,
} cef_dom_event_category_t;

typedef enum {
  // The phase an event is in while a listener runs, from cef_domevent_t::get_phase.
  DOM_EVENT_PHASE_UNKNOWN = 0,
  DOM_EVENT_PHASE_CAPTURING = 1,
  DOM_EVENT_PHASE_AT_TARGET = 2,
  DOM_EVENT_PHASE_BUBBLING = 3,
} cef_dom_event_phase_t;

typedef enum {
  // Values 1 to 12 follow the DOM's own nodeType numbers; 13 and the 0 for unsupported nodes lie
  // outside that range.
  DOM_NODE_TYPE_UNSUPPORTED = 0,
  DOM_NODE_TYPE_ELEMENT = 1,
  DOM_NODE_TYPE_ATTRIBUTE = 2,
  DOM_NODE_TYPE_TEXT = 3,
  DOM_NODE_TYPE_CDATA_SECTION = 4,
  DOM_NODE_TYPE_ENTITY_REFERENCE = 5,
  DOM_NODE_TYPE_ENTITY = 6,
  DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS = 7,
  DOM_NODE_TYPE_COMMENT = 8,
  DOM_NODE_TYPE_DOCUMENT = 9,
  DOM_NODE_TYPE_DOCUMENT_TYPE = 10,
  DOM_NODE_TYPE_DOCUMENT_FRAGMENT = 11,
  DOM_NODE_TYPE_NOTATION = 12,
  DOM_NODE_TYPE_XPATH_NAMESPACE = 13,
} cef_dom_node_type_t;

typedef enum {
  // Three ways a proxy can be described, from a direct connection to a PAC string.
  CEF_PROXY_TYPE_DIRECT = 0,
  CEF_PROXY_TYPE_NAMED = 1,
  CEF_PROXY_TYPE_PAC_STRING = 2,
} cef_proxy_type_t;

typedef enum {
  // Zero means no error; 1 to 3 name the failures.
  GEOPOSITON_ERROR_NONE = 0,
  GEOPOSITON_ERROR_PERMISSION_DENIED = 1,
  GEOPOSITON_ERROR_POSITION_UNAVAILABLE = 2,
  GEOPOSITON_ERROR_TIMEOUT = 3,
} cef_geoposition_error_code_t;

// ---------------------------------------------------------------------------------------------
// Plain records: settings, window information, geometry, menus, printing, URLs
// ---------------------------------------------------------------------------------------------

// Process-wide start-up settings, passed to cef_initialize. `size` is sizeof the record; the four
// bool members sit at 4-byte-aligned offsets.
typedef struct _cef_settings_t {
  // The caller sets this to sizeof(cef_settings_t). Worked on i686: each bool takes one byte plus
  // three of padding before the next 4-aligned member, so cache_path starts at 8, log_file at 60,
  // resources_dir_path at 108, and the record ends at 144.
  size_t size;
  bool multi_threaded_message_loop;
  cef_string_t cache_path;
  cef_string_t user_agent;
  cef_string_t product_version;
  cef_string_t locale;
  // A list handle, not a text, so this member takes 4 bytes where its text neighbours take 12.
  cef_string_list_t extra_plugin_paths;
  cef_string_t log_file;
  // Holds a cef_log_severity_t, 4 bytes like every enum here.
  cef_log_severity_t log_severity;
  bool release_dcheck_enabled;
  cef_graphics_implementation_t graphics_implementation;
  // Unsigned values, one for each cef_storage_type_t.
  unsigned int local_storage_quota;
  unsigned int session_storage_quota;
  cef_string_t javascript_flags;
  bool auto_detect_proxy_settings_enabled;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  bool pack_loading_disabled;
  int uncaught_exception_stack_size;
  // A plain int, not an enum, in the last 4 bytes of the record.
  int context_safety_implementation;
} cef_settings_t;

// Per-browser settings, passed to cef_browser_create(_sync). Zero or empty means the engine's
// default for every member. The bool members are packed. The neighbouring release lacks
// accelerated_painting_disabled (the size stays 168 through padding), so a program that leaves
// everything but `size` at zero works with both.
typedef struct _cef_browser_settings_t {
  // Worked on i686: the three leading bools fill bytes 4 to 6, so animation_frame_rate starts at 8
  // and the six font texts fill 12 to 84; user_style_sheet_location starts at 140; the last
  // fourteen bools fill 152 to 165, and padding brings the end to 168.
  size_t size;
  bool drag_drop_disabled;
  bool load_drops_disabled;
  bool history_disabled;
  int animation_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  // Four int sizes follow the fonts, at offsets 84 to 96.
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  bool remote_fonts_disabled;
  cef_string_t default_encoding;
  // This run of 21 bools fills bytes 116 to 136 back to back, with no padding between them.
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
  // Starts at 140, after three padding bytes that follow the run of bools.
  cef_string_t user_style_sheet_location;
  bool author_and_user_styles_disabled;
  bool local_storage_disabled;
  bool databases_disabled;
  bool application_cache_disabled;
  bool webgl_disabled;
  bool accelerated_compositing_enabled;
  bool accelerated_layers_disabled;
  bool accelerated_video_disabled;
  bool accelerated_2d_canvas_disabled;
  // Without this byte the last run of bools ends at 165 instead of 166, and the record is 168
  // bytes either way.
  bool accelerated_painting_disabled;
  bool accelerated_filters_disabled;
  bool accelerated_plugins_disabled;
  bool developer_tools_disabled;
  bool fullscreen_enabled;
} cef_browser_settings_t;

// Where and how a browser window is created; m_hWnd receives the created window.
typedef struct _cef_window_info_t {
  // The members follow CreateWindowExW's parameters, without the class name and instance. On i686
  // the record is 56 bytes, and m_hWnd sits at offset 52.
  DWORD m_dwExStyle;
  cef_string_t m_windowName;
  DWORD m_dwStyle;
  int m_x;
  int m_y;
  int m_nWidth;
  int m_nHeight;
  HWND m_hWndParent;
  HMENU m_hMenu;
  // BOOL is 4 bytes, unlike the one-byte bool of the settings records.
  BOOL m_bWindowRenderingDisabled;
  BOOL m_bTransparentPainting;
  // An out member: the engine writes the created window here.
  HWND m_hWnd;
} cef_window_info_t;

// Holds width and height, not right and bottom as a Win32 RECT does, so converting between the two
// needs a subtraction.
typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

// Passed by pointer to send_key_event; 12 bytes on i686.
typedef struct _cef_key_info_t {
  int key;
  BOOL sysChar;
  BOOL imeChar;
} cef_key_info_t;

// What was under the mouse when a context menu was asked for.
typedef struct _cef_menu_info_t {
  // An OR of cef_menu_typebits_t, held in a plain int.
  int typeFlags;
  int x;
  int y;
  cef_string_t linkUrl;
  cef_string_t imageUrl;
  cef_string_t pageUrl;
  cef_string_t frameUrl;
  cef_string_t selectionText;
  cef_string_t misspelledWord;
  // An OR of cef_menu_capabilitybits_t, held in a plain int.
  int editFlags;
  cef_string_t securityInfo;
} cef_menu_info_t;

// Each int is followed by a bool that says whether it was given; a value counts only when its bool
// is true. On i686 each pair takes 8 bytes, the eight trailing bools fill 29 to 36, and the list
// handle sits at 40, for a size of 44.
typedef struct _cef_popup_features_t {
  int x;
  bool xSet;
  int y;
  bool ySet;
  int width;
  bool widthSet;
  int height;
  bool heightSet;
  bool menuBarVisible;
  bool statusBarVisible;
  bool toolBarVisible;
  bool locationBarVisible;
  bool scrollbarsVisible;
  bool resizable;
  bool fullscreen;
  bool dialog;
  // A list handle owned by the engine, not a text.
  cef_string_list_t additionalFeatures;
} cef_popup_features_t;

// The paper size that get_print_options can fill in, together with the type.
typedef struct _cef_paper_metrics {
  cef_paper_type_t paper_type;
  double length;
  double width;
} cef_paper_metrics;

// Six doubles for the four edges and the header and footer bands.
typedef struct _cef_print_margins {
  double left;
  double right;
  double top;
  double bottom;
  double header;
  double footer;
} cef_print_margins;

// The record that cef_print_handler_t::get_print_options fills in.
typedef struct _cef_print_options_t {
  cef_page_orientation page_orientation;
  cef_paper_metrics paper_metrics;
  cef_print_margins paper_margins;
} cef_print_options_t;

// Passed const to get_print_header_footer; RECT here is the Win32 edge form, unlike cef_rect_t.
typedef struct _cef_print_info_t {
  HDC m_hDC;
  RECT m_Rect;
  double m_Scale;
} cef_print_info_t;

// Eight texts; port is a text, not an int.
typedef struct _cef_urlparts_t {
  cef_string_t spec;
  cef_string_t scheme;
  cef_string_t username;
  cef_string_t password;
  cef_string_t host;
  cef_string_t port;
  cef_string_t path;
  cef_string_t query;
} cef_urlparts_t;

// ---------------------------------------------------------------------------------------------
// Reference counting: every interface record starts with this
// ---------------------------------------------------------------------------------------------

// add_ref and release return the new count.
typedef struct _cef_base_t {
  // A member at offset o counts as present only when o plus the pointer size is at most size. On
  // i686 cef_base_t alone is 16 bytes, so a record with one method after the base needs a size of
  // at least 20.
  size_t size;
  int(CEF_CALLBACK* add_ref)(cef_base_t* self);
  // Once release returns 0 no reference is left, so self must not be used again.
  int(CEF_CALLBACK* release)(cef_base_t* self);
  // Reads the count without changing it.
  int(CEF_CALLBACK* get_refct)(cef_base_t* self);
} cef_base_t;

// ---------------------------------------------------------------------------------------------
// Requests and responses
// ---------------------------------------------------------------------------------------------

typedef struct _cef_request_t {
  // Every interface record puts its base first, at offset 0, so a record pointer can be cast to
  // cef_base_t* to call add_ref or release.
  cef_base_t base;
  // Returns a text the caller owns and must free.
  cef_string_userfree_t(CEF_CALLBACK* get_url)(cef_request_t* self);
  void(CEF_CALLBACK* set_url)(cef_request_t* self, const cef_string_t* url);
  cef_string_userfree_t(CEF_CALLBACK* get_method)(cef_request_t* self);
  void(CEF_CALLBACK* set_method)(cef_request_t* self, const cef_string_t* method);
  // The post data comes with a reference that the caller must release.
  cef_post_data_t*(CEF_CALLBACK* get_post_data)(cef_request_t* self);
  void(CEF_CALLBACK* set_post_data)(cef_request_t* self, cef_post_data_t* postData);
  // Writes the headers into a multimap handle that the caller supplies and owns.
  void(CEF_CALLBACK* get_header_map)(cef_request_t* self, cef_string_multimap_t headerMap);
  void(CEF_CALLBACK* set_header_map)(cef_request_t* self, cef_string_multimap_t headerMap);
  // Sets two texts, the post data and a header multimap in one call; the parameters have no names,
  // so the order must match the engine's.
  void(CEF_CALLBACK* set)(cef_request_t* self, const cef_string_t*, const cef_string_t*, cef_post_data_t*,
                          cef_string_multimap_t);
  // Returns an OR of cef_weburlrequest_flags_t.
  cef_weburlrequest_flags_t(CEF_CALLBACK* get_flags)(cef_request_t* self);
  void(CEF_CALLBACK* set_flags)(cef_request_t* self, cef_weburlrequest_flags_t flags);
  cef_string_userfree_t(CEF_CALLBACK* get_first_party_for_cookies)(cef_request_t* self);
  // The text is borrowed for the call only.
  void(CEF_CALLBACK* set_first_party_for_cookies)(cef_request_t* self, const cef_string_t*);
} cef_request_t;

typedef struct _cef_response_t {
  cef_base_t base;
  // The status as an int, for example 200.
  int(CEF_CALLBACK* get_status)(cef_response_t* self);
  void(CEF_CALLBACK* set_status)(cef_response_t* self, int status);
  cef_string_userfree_t(CEF_CALLBACK* get_status_text)(cef_response_t* self);
  void(CEF_CALLBACK* set_status_text)(cef_response_t* self, const cef_string_t* statusText);
  cef_string_userfree_t(CEF_CALLBACK* get_mime_type)(cef_response_t* self);
  void(CEF_CALLBACK* set_mime_type)(cef_response_t* self, const cef_string_t* mimeType);
  // Looks up one header by name and returns a text the caller frees.
  cef_string_userfree_t(CEF_CALLBACK* get_header)(cef_response_t* self, const cef_string_t* name);
  void(CEF_CALLBACK* get_header_map)(cef_response_t* self, cef_string_multimap_t headerMap);
  void(CEF_CALLBACK* set_header_map)(cef_response_t* self, cef_string_multimap_t headerMap);
} cef_response_t;

// ---------------------------------------------------------------------------------------------
// Custom schemes
// ---------------------------------------------------------------------------------------------

typedef struct _cef_scheme_registrar_t {
  cef_base_t base;
  // The three ints are flags where non-zero means true. The registrar reaches the program through
  // cef_app_t::on_register_custom_schemes, so it can add schemes only there.
  int(CEF_CALLBACK* add_custom_scheme)(cef_scheme_registrar_t* self, const cef_string_t* scheme_name,
                                       int is_standard, int is_local, int is_display_isolated);
} cef_scheme_registrar_t;

// Given to a scheme handler so it can say when headers and bytes are ready.
typedef struct _cef_scheme_handler_callback_t {
  cef_base_t base;
  // The handler calls these on the callback it was given; they take nothing but self.
  void(CEF_CALLBACK* headers_available)(cef_scheme_handler_callback_t* self);
  void(CEF_CALLBACK* bytes_available)(cef_scheme_handler_callback_t* self);
  // Here the handler ends the request itself, while cef_scheme_handler_t::cancel is the engine
  // ending it.
  void(CEF_CALLBACK* cancel)(cef_scheme_handler_callback_t* self);
} cef_scheme_handler_callback_t;

// One handler per request. The engine calls process_request, then get_response_headers once,
// then read_response until it has the announced length or read_response answers 0; cancel may
// come at any time.
typedef struct _cef_scheme_handler_t {
  cef_base_t base;
  // The request and the callback each carry a reference for the handler. A handler that answers
  // later keeps the callback and releases it once done.
  int(CEF_CALLBACK* process_request)(cef_scheme_handler_t* self, cef_request_t* request,
                                     cef_scheme_handler_callback_t* callback);
  // response_length is an int64_t, 8 bytes even on i686. It is the announced length that bounds
  // the reads which follow.
  void(CEF_CALLBACK* get_response_headers)(cef_scheme_handler_t* self, cef_response_t* response,
                                           int64_t* response_length, cef_string_t* redirectUrl);
  // The handler writes up to bytes_to_read bytes to data_out and the count to *bytes_read. For a
  // body of 10000 bytes read 4096 at a time, the reads give 4096, 4096 and 1808, and the engine
  // stops after the third because the total equals the announced length.
  int(CEF_CALLBACK* read_response)(cef_scheme_handler_t* self, void* data_out, int bytes_to_read,
                                   int* bytes_read, cef_scheme_handler_callback_t* callback);
  void(CEF_CALLBACK* cancel)(cef_scheme_handler_t* self);
} cef_scheme_handler_t;

typedef struct _cef_scheme_handler_factory_t {
  cef_base_t base;
  // Called once for each request. The handler it returns carries a reference for the engine, and
  // the browser and request arguments must be released by the factory.
  cef_scheme_handler_t*(CEF_CALLBACK* create)(cef_scheme_handler_factory_t* self, cef_browser_t* browser,
                                              const cef_string_t* scheme_name, cef_request_t* request);
} cef_scheme_handler_factory_t;

// ---------------------------------------------------------------------------------------------
// The application object given to cef_initialize
// ---------------------------------------------------------------------------------------------

typedef struct _cef_app_t {
  // The program's object for cef_initialize.
  cef_base_t base;
  // The only point where the registrar is handed over; its reference is the callee's to release.
  void(CEF_CALLBACK* on_register_custom_schemes)(cef_app_t* self, cef_scheme_registrar_t* registrar);
  // Each getter returns a reference for the engine, and both returned types are opaque records.
  cef_resource_bundle_handler_t*(CEF_CALLBACK* get_resource_bundle_handler)(cef_app_t* self);
  cef_proxy_handler_t*(CEF_CALLBACK* get_proxy_handler)(cef_app_t* self);
} cef_app_t;

// ---------------------------------------------------------------------------------------------
// DOM
// ---------------------------------------------------------------------------------------------

typedef struct _cef_domevent_t {
  cef_base_t base;
  // The event's type name as a text the caller frees.
  cef_string_userfree_t(CEF_CALLBACK* get_type)(cef_domevent_t* self);
  cef_dom_event_category_t(CEF_CALLBACK* get_category)(cef_domevent_t* self);
  cef_dom_event_phase_t(CEF_CALLBACK* get_phase)(cef_domevent_t* self);
  // Non-zero means true, as in can_cancel.
  int(CEF_CALLBACK* can_bubble)(cef_domevent_t* self);
  int(CEF_CALLBACK* can_cancel)(cef_domevent_t* self);
  // The document and the two nodes that follow are each returned with a reference for the caller.
  cef_domdocument_t*(CEF_CALLBACK* get_document)(cef_domevent_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_target)(cef_domevent_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_current_target)(cef_domevent_t* self);
} cef_domevent_t;

typedef struct _cef_domevent_listener_t {
  cef_base_t base;
  // The event carries a reference that the listener releases.
  void(CEF_CALLBACK* handle_event)(cef_domevent_listener_t* self, cef_domevent_t* event);
} cef_domevent_listener_t;

typedef struct _cef_domnode_t {
  cef_base_t base;
  // Returns a cef_dom_node_type_t, while the three is_ members below answer non-zero for true.
  cef_dom_node_type_t(CEF_CALLBACK* get_type)(cef_domnode_t* self);
  int(CEF_CALLBACK* is_text)(cef_domnode_t* self);
  int(CEF_CALLBACK* is_element)(cef_domnode_t* self);
  int(CEF_CALLBACK* is_form_control_element)(cef_domnode_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_form_control_element_type)(cef_domnode_t* self);
  int(CEF_CALLBACK* is_same)(cef_domnode_t* self, cef_domnode_t* that);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(cef_domnode_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_value)(cef_domnode_t* self);
  // Borrows the value for the call and answers with an int.
  int(CEF_CALLBACK* set_value)(cef_domnode_t* self, const cef_string_t* value);
  cef_string_userfree_t(CEF_CALLBACK* get_as_markup)(cef_domnode_t* self);
  cef_domdocument_t*(CEF_CALLBACK* get_document)(cef_domnode_t* self);
  // Each node returned carries a reference. A loop that walks siblings or children must therefore
  // release every node it is given, including the one it moves away from.
  cef_domnode_t*(CEF_CALLBACK* get_parent)(cef_domnode_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_previous_sibling)(cef_domnode_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_next_sibling)(cef_domnode_t* self);
  int(CEF_CALLBACK* has_children)(cef_domnode_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_first_child)(cef_domnode_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_last_child)(cef_domnode_t* self);
  // The listener carries a reference for the node; useCapture is non-zero to listen in the
  // capturing phase.
  void(CEF_CALLBACK* add_event_listener)(cef_domnode_t* self, const cef_string_t* eventType,
                                         cef_domevent_listener_t* listener, int useCapture);
  cef_string_userfree_t(CEF_CALLBACK* get_element_tag_name)(cef_domnode_t* self);
  int(CEF_CALLBACK* has_element_attributes)(cef_domnode_t* self);
  int(CEF_CALLBACK* has_element_attribute)(cef_domnode_t* self, const cef_string_t* attrName);
  cef_string_userfree_t(CEF_CALLBACK* get_element_attribute)(cef_domnode_t* self,
                                                             const cef_string_t* attrName);
  // Writes the attributes into a string map handle that the caller owns.
  void(CEF_CALLBACK* get_element_attributes)(cef_domnode_t* self, cef_string_map_t);
  // Takes two unnamed texts, borrowed for the call.
  int(CEF_CALLBACK* set_element_attribute)(cef_domnode_t* self, const cef_string_t*, const cef_string_t*);
  cef_string_userfree_t(CEF_CALLBACK* get_element_inner_text)(cef_domnode_t* self);
} cef_domnode_t;

typedef struct _cef_domdocument_t {
  cef_base_t base;
  cef_dom_document_type_t(CEF_CALLBACK* get_type)(cef_domdocument_t* self);
  // Returns the document's node as a cef_domnode_t, distinct from this cef_domdocument_t record.
  cef_domnode_t*(CEF_CALLBACK* get_document)(cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_body)(cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_head)(cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_title)(cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_element_by_id)(cef_domdocument_t* self, const cef_string_t* id);
  cef_domnode_t*(CEF_CALLBACK* get_focused_node)(cef_domdocument_t* self);
  int(CEF_CALLBACK* has_selection)(cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_selection_start_node)(cef_domdocument_t* self);
  int(CEF_CALLBACK* get_selection_start_offset)(cef_domdocument_t* self);
  cef_domnode_t*(CEF_CALLBACK* get_selection_end_node)(cef_domdocument_t* self);
  int(CEF_CALLBACK* get_selection_end_offset)(cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_selection_as_markup)(cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_selection_as_text)(cef_domdocument_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_base_url)(cef_domdocument_t* self);
  // Resolves partialURL into a full URL and returns a text the caller frees.
  cef_string_userfree_t(CEF_CALLBACK* get_complete_url)(cef_domdocument_t* self,
                                                        const cef_string_t* partialURL);
} cef_domdocument_t;

// Called back on the engine's main thread with the frame's document.
typedef struct _cef_domvisitor_t {
  cef_base_t base;
  // The document argument carries a reference that the visitor releases.
  void(CEF_CALLBACK* visit)(cef_domvisitor_t* self, cef_domdocument_t* document);
} cef_domvisitor_t;

// ---------------------------------------------------------------------------------------------
// Frames and browsers
// ---------------------------------------------------------------------------------------------

typedef struct _cef_frame_t {
  cef_base_t base;
  // The editing commands from undo to select_all act on this frame, in the same order as the
  // editing ids of cef_menu_id_t.
  void(CEF_CALLBACK* undo)(cef_frame_t* self);
  void(CEF_CALLBACK* redo)(cef_frame_t* self);
  void(CEF_CALLBACK* cut)(cef_frame_t* self);
  void(CEF_CALLBACK* copy)(cef_frame_t* self);
  void(CEF_CALLBACK* paste)(cef_frame_t* self);
  // Named del, not delete, because delete is a C++ keyword.
  void(CEF_CALLBACK* del)(cef_frame_t* self);
  void(CEF_CALLBACK* select_all)(cef_frame_t* self);
  void(CEF_CALLBACK* print)(cef_frame_t* self);
  void(CEF_CALLBACK* view_source)(cef_frame_t* self);
  // Both return a text the caller frees.
  cef_string_userfree_t(CEF_CALLBACK* get_source)(cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_text)(cef_frame_t* self);
  // The request carries a reference that the engine releases.
  void(CEF_CALLBACK* load_request)(cef_frame_t* self, cef_request_t* request);
  void(CEF_CALLBACK* load_url)(cef_frame_t* self, const cef_string_t* url);
  // Both texts are borrowed for the call; url is the address the loaded text is given.
  void(CEF_CALLBACK* load_string)(cef_frame_t* self, const cef_string_t* string_val, const cef_string_t* url);
  void(CEF_CALLBACK* load_stream)(cef_frame_t* self, cef_stream_reader_t* stream, const cef_string_t* url);
  // All three arguments are borrowed or plain values, and no result comes back.
  void(CEF_CALLBACK* execute_java_script)(cef_frame_t* self, const cef_string_t* jsCode,
                                          const cef_string_t* scriptUrl, int startLine);
  int(CEF_CALLBACK* is_main)(cef_frame_t* self);
  int(CEF_CALLBACK* is_focused)(cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(cef_frame_t* self);
  // An int64_t (8 bytes), unlike the int that cef_browser_t::get_identifier returns.
  int64_t(CEF_CALLBACK* get_identifier)(cef_frame_t* self);
  // A returned frame carries a reference for the caller, as do get_browser and get_v8context
  // below.
  cef_frame_t*(CEF_CALLBACK* get_parent)(cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_url)(cef_frame_t* self);
  cef_browser_t*(CEF_CALLBACK* get_browser)(cef_frame_t* self);
  // The visitor carries a reference for the frame; its visit member is what gets called with the
  // document.
  void(CEF_CALLBACK* visit_dom)(cef_frame_t* self, cef_domvisitor_t* visitor);
  cef_v8context_t*(CEF_CALLBACK* get_v8context)(cef_frame_t* self);
} cef_frame_t;

// The record holds 40 methods after the base, so on i686 its size is 16 + 40 × 4 = 176 bytes.
typedef struct _cef_browser_t {
  cef_base_t base;
  void(CEF_CALLBACK* parent_window_will_close)(cef_browser_t* self);
  void(CEF_CALLBACK* close_browser)(cef_browser_t* self);
  int(CEF_CALLBACK* can_go_back)(cef_browser_t* self);
  void(CEF_CALLBACK* go_back)(cef_browser_t* self);
  int(CEF_CALLBACK* can_go_forward)(cef_browser_t* self);
  void(CEF_CALLBACK* go_forward)(cef_browser_t* self);
  void(CEF_CALLBACK* reload)(cef_browser_t* self);
  void(CEF_CALLBACK* reload_ignore_cache)(cef_browser_t* self);
  void(CEF_CALLBACK* stop_load)(cef_browser_t* self);
  // enable is non-zero to give focus.
  void(CEF_CALLBACK* set_focus)(cef_browser_t* self, int enable);
  HWND(CEF_CALLBACK* get_window_handle)(cef_browser_t* self);
  HWND(CEF_CALLBACK* get_opener_window_handle)(cef_browser_t* self);
  // An int, unlike the 8-byte identifier of cef_frame_t.
  int(CEF_CALLBACK* get_identifier)(cef_browser_t* self);
  int(CEF_CALLBACK* is_popup)(cef_browser_t* self);
  int(CEF_CALLBACK* has_document)(cef_browser_t* self);
  // Returns the program's own client with a new reference that the caller must release.
  cef_client_t*(CEF_CALLBACK* get_client)(cef_browser_t* self);
  // Each of the three frame getters returns a reference for the caller.
  cef_frame_t*(CEF_CALLBACK* get_main_frame)(cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_focused_frame)(cef_browser_t* self);
  cef_frame_t*(CEF_CALLBACK* get_frame)(cef_browser_t* self, const cef_string_t* name);
  // Writes the names into a list handle that the caller owns.
  void(CEF_CALLBACK* get_frame_names)(cef_browser_t* self, cef_string_list_t names);
  // The identifier chosen here comes back as the identifier of cef_find_handler_t::on_find_result,
  // which is how results are matched to searches; the three trailing ints are flags.
  void(CEF_CALLBACK* find)(cef_browser_t* self, int identifier, const cef_string_t* searchText, int forward,
                           int matchCase, int findNext);
  void(CEF_CALLBACK* stop_finding)(cef_browser_t* self, int clearSelection);
  // The zoom level is a double, both when read and when set.
  double(CEF_CALLBACK* get_zoom_level)(cef_browser_t* self);
  void(CEF_CALLBACK* set_zoom_level)(cef_browser_t* self, double zoomLevel);
  void(CEF_CALLBACK* clear_history)(cef_browser_t* self);
  void(CEF_CALLBACK* show_dev_tools)(cef_browser_t* self);
  void(CEF_CALLBACK* close_dev_tools)(cef_browser_t* self);
  int(CEF_CALLBACK* is_window_rendering_disabled)(cef_browser_t* self);
  // The two int* receive a width and a height for the chosen paint element; the int result says
  // whether they were written.
  int(CEF_CALLBACK* get_size)(cef_browser_t* self, cef_paint_element_type_t, int*, int*);
  void(CEF_CALLBACK* set_size)(cef_browser_t* self, cef_paint_element_type_t, int, int);
  int(CEF_CALLBACK* is_popup_visible)(cef_browser_t* self);
  void(CEF_CALLBACK* hide_popup)(cef_browser_t* self);
  void(CEF_CALLBACK* invalidate)(cef_browser_t* self, const cef_rect_t* dirtyRect);
  // Writes the chosen element's pixels into the caller's buffer, with two ints giving its size.
  int(CEF_CALLBACK* get_image)(cef_browser_t* self, cef_paint_element_type_t, int, int, void*);
  // Takes the key type, the key details by pointer, and an unnamed int.
  void(CEF_CALLBACK* send_key_event)(cef_browser_t* self, cef_key_type_t, const cef_key_info_t*, int);
  // mouseUp is non-zero for a release; clickCount tells single and double clicks apart.
  void(CEF_CALLBACK* send_mouse_click_event)(cef_browser_t* self, int x, int y, cef_mouse_button_type_t type,
                                             int mouseUp, int clickCount);
  void(CEF_CALLBACK* send_mouse_move_event)(cef_browser_t* self, int x, int y, int mouseLeave);
  void(CEF_CALLBACK* send_mouse_wheel_event)(cef_browser_t* self, int x, int y, int deltaX, int deltaY);
  void(CEF_CALLBACK* send_focus_event)(cef_browser_t* self, int setFocus);
  void(CEF_CALLBACK* send_capture_lost_event)(cef_browser_t* self);
} cef_browser_t;

// ---------------------------------------------------------------------------------------------
// The client and its handlers
// ---------------------------------------------------------------------------------------------

// A download the program took: received_data answers non-zero to go on, zero to stop it.
typedef struct _cef_download_handler_t {
  cef_base_t base;
  // data_size is the number of bytes at data.
  int(CEF_CALLBACK* received_data)(cef_download_handler_t* self, void* data, int data_size);
  void(CEF_CALLBACK* complete)(cef_download_handler_t* self);
} cef_download_handler_t;

typedef struct _cef_life_span_handler_t {
  cef_base_t base;
  // windowInfo, settings and *client are writable, so the popup's window, settings and client can
  // be changed before it is made.
  int(CEF_CALLBACK* on_before_popup)(cef_life_span_handler_t* self, cef_browser_t* parentBrowser,
                                     const cef_popup_features_t* popupFeatures, cef_window_info_t* windowInfo,
                                     const cef_string_t* url, cef_client_t** client,
                                     cef_browser_settings_t* settings);
  // The browser carries a reference that the handler releases.
  void(CEF_CALLBACK* on_after_created)(cef_life_span_handler_t* self, cef_browser_t* browser);
  int(CEF_CALLBACK* run_modal)(cef_life_span_handler_t* self, cef_browser_t* browser);
  // Answers an int.
  int(CEF_CALLBACK* do_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
  // The browser argument carries a reference here too, as in every handler call.
  void(CEF_CALLBACK* on_before_close)(cef_life_span_handler_t* self, cef_browser_t* browser);
} cef_life_span_handler_t;

typedef struct _cef_load_handler_t {
  cef_base_t base;
  // The browser and the frame each carry a reference that the handler releases.
  void(CEF_CALLBACK* on_load_start)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame);
  void(CEF_CALLBACK* on_load_end)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  int httpStatusCode);
  // errorCode is one of cef_handler_errorcode_t; errorText is writable, and failedUrl is borrowed.
  int(CEF_CALLBACK* on_load_error)(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                   cef_handler_errorcode_t errorCode, const cef_string_t* failedUrl,
                                   cef_string_t* errorText);
} cef_load_handler_t;

typedef struct _cef_request_handler_t {
  cef_base_t base;
  // navType is a cef_handler_navtype_t; isRedirect is non-zero for a redirect.
  int(CEF_CALLBACK* on_before_browse)(cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_request_t* request, cef_handler_navtype_t navType, int isRedirect);
  // redirectUrl, *resourceStream and response are out arguments the handler may fill in instead of
  // letting the load go to the network.
  int(CEF_CALLBACK* on_before_resource_load)(cef_request_handler_t* self, cef_browser_t* browser,
                                             cef_request_t* request, cef_string_t* redirectUrl,
                                             cef_stream_reader_t** resourceStream, cef_response_t* response,
                                             int loadFlags);
  // old_url is borrowed, while new_url is writable.
  void(CEF_CALLBACK* on_resource_redirect)(cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* old_url, cef_string_t* new_url);
  // *filter is an out argument for an opaque content filter.
  void(CEF_CALLBACK* on_resource_response)(cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* url, cef_response_t* response,
                                           cef_content_filter_t** filter);
  // *allowOSExecution is an out flag.
  int(CEF_CALLBACK* on_protocol_execution)(cef_request_handler_t* self, cef_browser_t* browser,
                                           const cef_string_t* url, int* allowOSExecution);
  // Answer non-zero and set *handler (with a reference for the engine) to take the download.
  int(CEF_CALLBACK* get_download_handler)(cef_request_handler_t* self, cef_browser_t* browser,
                                          const cef_string_t* mimeType, const cef_string_t* fileName,
                                          int64_t contentLength, cef_download_handler_t** handler);
  // Answer non-zero with username and password filled to log in; zero refuses.
  int(CEF_CALLBACK* get_auth_credentials)(cef_request_handler_t* self, cef_browser_t* browser, int isProxy,
                                          const cef_string_t* host, int port, const cef_string_t* realm,
                                          const cef_string_t* scheme, cef_string_t* username,
                                          cef_string_t* password);
  // Returns a cookie manager reference, or an opaque manager the engine gets from elsewhere.
  cef_cookie_manager_t*(CEF_CALLBACK* get_cookie_manager)(cef_request_handler_t* self, cef_browser_t* browser,
                                                          const cef_string_t* main_url);
} cef_request_handler_t;

typedef struct _cef_display_handler_t {
  cef_base_t base;
  // The two ints are flags, non-zero when that direction is possible.
  void(CEF_CALLBACK* on_nav_state_change)(cef_display_handler_t* self, cef_browser_t* browser, int canGoBack,
                                          int canGoForward);
  void(CEF_CALLBACK* on_address_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                        cef_frame_t* frame, const cef_string_t* url);
  void(CEF_CALLBACK* on_contents_size_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                              cef_frame_t* frame, int width, int height);
  void(CEF_CALLBACK* on_title_change)(cef_display_handler_t* self, cef_browser_t* browser,
                                      const cef_string_t* title);
  // The favicon URLs come as a list handle, with both parameters unnamed.
  void(CEF_CALLBACK* on_favicon_urlchange)(cef_display_handler_t* self, cef_browser_t*, cef_string_list_t);
  // text is writable.
  int(CEF_CALLBACK* on_tooltip)(cef_display_handler_t* self, cef_browser_t* browser, cef_string_t* text);
  void(CEF_CALLBACK* on_status_message)(cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* value, cef_handler_statustype_t type);
  // The message and the source are borrowed; line is a plain int.
  int(CEF_CALLBACK* on_console_message)(cef_display_handler_t* self, cef_browser_t* browser,
                                        const cef_string_t* message, const cef_string_t* source, int line);
} cef_display_handler_t;

typedef struct _cef_focus_handler_t {
  cef_base_t base;
  // next is an int flag.
  void(CEF_CALLBACK* on_take_focus)(cef_focus_handler_t* self, cef_browser_t* browser, int next);
  // source is one of cef_handler_focus_source_t.
  int(CEF_CALLBACK* on_set_focus)(cef_focus_handler_t* self, cef_browser_t* browser,
                                  cef_handler_focus_source_t source);
  // The node carries a reference that the handler releases.
  void(CEF_CALLBACK* on_focused_node_changed)(cef_focus_handler_t* self, cef_browser_t* browser,
                                              cef_frame_t* frame, cef_domnode_t* node);
} cef_focus_handler_t;

typedef struct _cef_keyboard_handler_t {
  cef_base_t base;
  // type is a cef_handler_keyevent_type_t, and modifiers is an OR of
  // cef_handler_keyevent_modifiers_t.
  int(CEF_CALLBACK* on_key_event)(cef_keyboard_handler_t* self, cef_browser_t* browser,
                                  cef_handler_keyevent_type_t type, int code, int modifiers, int isSystemKey,
                                  int isAfterJavaScript);
} cef_keyboard_handler_t;

typedef struct _cef_menu_handler_t {
  cef_base_t base;
  // Non-zero: the program handles the menu, and the engine shows none.
  int(CEF_CALLBACK* on_before_menu)(cef_menu_handler_t* self, cef_browser_t* browser,
                                    const cef_menu_info_t* menuInfo);
  // label is writable.
  void(CEF_CALLBACK* get_menu_label)(cef_menu_handler_t* self, cef_browser_t* browser, cef_menu_id_t menuId,
                                     cef_string_t* label);
  // menuId is one of cef_menu_id_t.
  int(CEF_CALLBACK* on_menu_action)(cef_menu_handler_t* self, cef_browser_t* browser, cef_menu_id_t menuId);
} cef_menu_handler_t;

typedef struct _cef_permission_handler_t {
  cef_base_t base;
  // The extension name is borrowed.
  int(CEF_CALLBACK* on_before_script_extension_load)(cef_permission_handler_t* self, cef_browser_t* browser,
                                                     cef_frame_t* frame, const cef_string_t* extensionName);
} cef_permission_handler_t;

typedef struct _cef_print_handler_t {
  cef_base_t base;
  // Fills the cef_print_options_t record that the engine passes in.
  int(CEF_CALLBACK* get_print_options)(cef_print_handler_t* self, cef_browser_t* browser,
                                       cef_print_options_t* printOptions);
  // The six writable texts are the header's and footer's left, centre and right parts, asked for
  // one page at a time as currentPage of maxPages.
  int(CEF_CALLBACK* get_print_header_footer)(cef_print_handler_t* self, cef_browser_t* browser,
                                             cef_frame_t* frame, const cef_print_info_t* printInfo,
                                             const cef_string_t* url, const cef_string_t* title,
                                             int currentPage, int maxPages, cef_string_t* topLeft,
                                             cef_string_t* topCenter, cef_string_t* topRight,
                                             cef_string_t* bottomLeft, cef_string_t* bottomCenter,
                                             cef_string_t* bottomRight);
} cef_print_handler_t;

typedef struct _cef_find_handler_t {
  cef_base_t base;
  // identifier matches the one given to cef_browser_t::find; selectionRect is borrowed.
  void(CEF_CALLBACK* on_find_result)(cef_find_handler_t* self, cef_browser_t* browser, int identifier,
                                     int count, const cef_rect_t* selectionRect, int activeMatchOrdinal,
                                     int finalUpdate);
} cef_find_handler_t;

typedef struct _cef_jsdialog_handler_t {
  cef_base_t base;
  // The message is borrowed, and the int answer comes back to the engine.
  int(CEF_CALLBACK* on_jsalert)(cef_jsdialog_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                const cef_string_t* message);
  // *retval is an out argument.
  int(CEF_CALLBACK* on_jsconfirm)(cef_jsdialog_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  const cef_string_t* message, int* retval);
  // *retval and result are out arguments; defaultValue is borrowed.
  int(CEF_CALLBACK* on_jsprompt)(cef_jsdialog_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 const cef_string_t* message, const cef_string_t* defaultValue, int* retval,
                                 cef_string_t* result);
} cef_jsdialog_handler_t;

typedef struct _cef_v8context_handler_t {
  cef_base_t base;
  // The browser, frame and context each carry a reference that the handler releases.
  void(CEF_CALLBACK* on_context_created)(cef_v8context_handler_t* self, cef_browser_t* browser,
                                         cef_frame_t* frame, cef_v8context_t* context);
  void(CEF_CALLBACK* on_context_released)(cef_v8context_handler_t* self, cef_browser_t* browser,
                                          cef_frame_t* frame, cef_v8context_t* context);
  // The exception and the stack trace are opaque records, each carrying a reference.
  void(CEF_CALLBACK* on_uncaught_exception)(cef_v8context_handler_t* self, cef_browser_t* browser,
                                            cef_frame_t* frame, cef_v8context_t* context,
                                            cef_v8exception_t* exception, cef_v8stack_trace_t* stackTrace);
} cef_v8context_handler_t;

typedef struct _cef_render_handler_t {
  cef_base_t base;
  // rect is an out argument filled by the handler, and the int answer says whether it was filled.
  int(CEF_CALLBACK* get_view_rect)(cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  int(CEF_CALLBACK* get_screen_rect)(cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  // Converts a view point to screen coordinates through the two int* out arguments.
  int(CEF_CALLBACK* get_screen_point)(cef_render_handler_t* self, cef_browser_t* browser, int viewX,
                                      int viewY, int* screenX, int* screenY);
  void(CEF_CALLBACK* on_popup_show)(cef_render_handler_t* self, cef_browser_t* browser, int show);
  void(CEF_CALLBACK* on_popup_size)(cef_render_handler_t* self, cef_browser_t* browser,
                                    const cef_rect_t* rect);
  // dirtyRectsCount is a size_t (4 bytes on i686) counting the rectangles at dirtyRects; buffer is
  // borrowed for the call.
  void(CEF_CALLBACK* on_paint)(cef_render_handler_t* self, cef_browser_t* browser,
                               cef_paint_element_type_t type, size_t dirtyRectsCount,
                               const cef_rect_t* dirtyRects, const void* buffer);
  void(CEF_CALLBACK* on_cursor_change)(cef_render_handler_t* self, cef_browser_t* browser, HCURSOR cursor);
} cef_render_handler_t;

typedef struct _cef_drag_handler_t {
  cef_base_t base;
  // dragData is opaque and carries a reference; mask is a cef_drag_operations_mask_t.
  int(CEF_CALLBACK* on_drag_start)(cef_drag_handler_t* self, cef_browser_t* browser,
                                   cef_drag_data_t* dragData, cef_drag_operations_mask_t mask);
  int(CEF_CALLBACK* on_drag_enter)(cef_drag_handler_t* self, cef_browser_t* browser,
                                   cef_drag_data_t* dragData, cef_drag_operations_mask_t mask);
} cef_drag_handler_t;

// The answer to one geolocation permission request.
typedef struct _cef_geolocation_callback_t {
  cef_base_t base;
  // allow is non-zero to grant the request.
  void(CEF_CALLBACK* cont)(cef_geolocation_callback_t* self, int allow);
} cef_geolocation_callback_t;

typedef struct _cef_geolocation_handler_t {
  cef_base_t base;
  // The callback carries a reference that the handler keeps until it calls cont and then releases;
  // request_id matches the one given to on_cancel_geolocation_permission.
  void(CEF_CALLBACK* on_request_geolocation_permission)(cef_geolocation_handler_t* self,
                                                        cef_browser_t* browser,
                                                        const cef_string_t* requesting_url, int request_id,
                                                        cef_geolocation_callback_t* callback);
  void(CEF_CALLBACK* on_cancel_geolocation_permission)(cef_geolocation_handler_t* self,
                                                       cef_browser_t* browser,
                                                       const cef_string_t* requesting_url, int request_id);
} cef_geolocation_handler_t;

typedef struct _cef_zoom_handler_t {
  cef_base_t base;
  // *zoomLevel is an out argument.
  int(CEF_CALLBACK* on_get_zoom_level)(cef_zoom_handler_t* self, cef_browser_t* browser,
                                       const cef_string_t* url, double* zoomLevel);
  int(CEF_CALLBACK* on_set_zoom_level)(cef_zoom_handler_t* self, cef_browser_t* browser,
                                       const cef_string_t* url, double zoomLevel);
} cef_zoom_handler_t;

// The program's side of a browser: each getter returns a new reference, or NULL for none.
typedef struct _cef_client_t {
  // Holds sixteen getters after the base, so on i686 its size is 16 + 16 × 4 = 80. A client whose
  // size were 64 would hold only the first twelve, from get_life_span_handler to
  // get_v8context_handler, and the last four would count as missing.
  cef_base_t base;
  cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(cef_client_t* self);
  cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(cef_client_t* self);
  cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(cef_client_t* self);
  cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(cef_client_t* self);
  cef_focus_handler_t*(CEF_CALLBACK* get_focus_handler)(cef_client_t* self);
  cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(cef_client_t* self);
  cef_menu_handler_t*(CEF_CALLBACK* get_menu_handler)(cef_client_t* self);
  cef_permission_handler_t*(CEF_CALLBACK* get_permission_handler)(cef_client_t* self);
  cef_print_handler_t*(CEF_CALLBACK* get_print_handler)(cef_client_t* self);
  cef_find_handler_t*(CEF_CALLBACK* get_find_handler)(cef_client_t* self);
  cef_jsdialog_handler_t*(CEF_CALLBACK* get_jsdialog_handler)(cef_client_t* self);
  cef_v8context_handler_t*(CEF_CALLBACK* get_v8context_handler)(cef_client_t* self);
  cef_render_handler_t*(CEF_CALLBACK* get_render_handler)(cef_client_t* self);
  cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(cef_client_t* self);
  cef_geolocation_handler_t*(CEF_CALLBACK* get_geolocation_handler)(cef_client_t* self);
  cef_zoom_handler_t*(CEF_CALLBACK* get_zoom_handler)(cef_client_t* self);
} cef_client_t;

}  // extern "C"
