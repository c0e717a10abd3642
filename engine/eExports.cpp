// Entry points of features this engine does not have (script engine, XML, zip, streams, web
// requests, cookies, plug-ins, geolocation, post data): each answers as an engine built
// without the feature would, NULL or 0, and leaves a line in the journal. This file is also
// where the second build of the library leaves out one entry point.
#include "eExports.h"
#include "eJournal.h"
#include "eRef.h"

using velmora::Journal;
using velmora::JStr;
using velmora::Release;

// Stringizes the entry point's name into a journal line "<name> unsupported", for entry points
// whose arguments are not worth logging.
#define VELMORA_NO_FEATURE(name) Journal(#name " unsupported")

extern "C" int CEF_EXPORT_CALL cef_register_extension(const cef_string_t* extension_name,
                                                      const cef_string_t* javascript_code,
                                                      cef_v8handler_t* handler) {
  // Each struct argument arrives carrying a reference for the callee, as the CEF C API passes
  // them. Nothing keeps the handler, so that reference is released at once and the program's
  // object can be freed.
  Release(handler);
  // Only the extension's name goes to the journal; the script text is neither read nor kept.
  Journal("cef_register_extension " + JStr(extension_name) + " unsupported");
  // A zero answer tells the program the extension was not registered.
  return 0;
}

extern "C" cef_post_data_t* CEF_EXPORT_CALL cef_post_data_create() {
  VELMORA_NO_FEATURE(cef_post_data_create);
  return nullptr;
}
extern "C" cef_post_data_element_t* CEF_EXPORT_CALL cef_post_data_element_create() {
  VELMORA_NO_FEATURE(cef_post_data_element_create);
  return nullptr;
}

extern "C" cef_stream_reader_t* CEF_EXPORT_CALL
cef_stream_reader_create_for_file(const cef_string_t* fileName) {
  // The file name is logged so the journal shows which file the program wanted; no file is opened.
  Journal("cef_stream_reader_create_for_file " + JStr(fileName) + " unsupported");
  return nullptr;
}
// The data pointer is plain memory with no reference count, so there is nothing to release, unlike
// the handler variants below.
extern "C" cef_stream_reader_t* CEF_EXPORT_CALL cef_stream_reader_create_for_data(void* data, size_t size) {
  VELMORA_NO_FEATURE(cef_stream_reader_create_for_data);
  return nullptr;
}
extern "C" cef_stream_reader_t* CEF_EXPORT_CALL
cef_stream_reader_create_for_handler(cef_read_handler_t* handler) {
  // The read handler is released unused, so the program never gets a read call for it.
  Release(handler);
  VELMORA_NO_FEATURE(cef_stream_reader_create_for_handler);
  return nullptr;
}
extern "C" cef_stream_writer_t* CEF_EXPORT_CALL
cef_stream_writer_create_for_file(const cef_string_t* fileName) {
  Journal("cef_stream_writer_create_for_file " + JStr(fileName) + " unsupported");
  return nullptr;
}
extern "C" cef_stream_writer_t* CEF_EXPORT_CALL
cef_stream_writer_create_for_handler(cef_write_handler_t* handler) {
  Release(handler);
  VELMORA_NO_FEATURE(cef_stream_writer_create_for_handler);
  return nullptr;
}

// A null context agrees with cef_v8context_in_context answering 0, so the program always sees it
// is outside any script context.
extern "C" cef_v8context_t* CEF_EXPORT_CALL cef_v8context_get_current_context() {
  VELMORA_NO_FEATURE(cef_v8context_get_current_context);
  return nullptr;
}
extern "C" cef_v8context_t* CEF_EXPORT_CALL cef_v8context_get_entered_context() {
  VELMORA_NO_FEATURE(cef_v8context_get_entered_context);
  return nullptr;
}
extern "C" int CEF_EXPORT_CALL cef_v8context_in_context() {
  VELMORA_NO_FEATURE(cef_v8context_in_context);
  return 0;
}
// Every value constructor answers null, whatever argument it is given, so the program cannot build
// a script value.
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_undefined() {
  VELMORA_NO_FEATURE(cef_v8value_create_undefined);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_null() {
  VELMORA_NO_FEATURE(cef_v8value_create_null);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_bool(int value) {
  VELMORA_NO_FEATURE(cef_v8value_create_bool);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_int(int32_t value) {
  VELMORA_NO_FEATURE(cef_v8value_create_int);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_uint(uint32_t value) {
  VELMORA_NO_FEATURE(cef_v8value_create_uint);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_double(double value) {
  VELMORA_NO_FEATURE(cef_v8value_create_double);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_date(const cef_time_t* date) {
  VELMORA_NO_FEATURE(cef_v8value_create_date);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_string(const cef_string_t* value) {
  VELMORA_NO_FEATURE(cef_v8value_create_string);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_object(cef_v8accessor_t* accessor) {
  // A given accessor is released, as are the handlers passed to the other constructors.
  Release(accessor);
  VELMORA_NO_FEATURE(cef_v8value_create_object);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_array(int length) {
  VELMORA_NO_FEATURE(cef_v8value_create_array);
  return nullptr;
}
extern "C" cef_v8value_t* CEF_EXPORT_CALL cef_v8value_create_function(const cef_string_t* name,
                                                                      cef_v8handler_t* handler) {
  // The function's handler is released, so nothing in the program is ever called from script.
  Release(handler);
  VELMORA_NO_FEATURE(cef_v8value_create_function);
  return nullptr;
}
extern "C" cef_v8stack_trace_t* CEF_EXPORT_CALL cef_v8stack_trace_get_current(int frame_limit) {
  VELMORA_NO_FEATURE(cef_v8stack_trace_get_current);
  return nullptr;
}

extern "C" cef_web_urlrequest_t* CEF_EXPORT_CALL
cef_web_urlrequest_create(cef_request_t* request, cef_web_urlrequest_client_t* client) {
  // Both the request and its client are released, and no request object is returned. The client
  // therefore never hears of progress or completion.
  Release(request);
  Release(client);
  VELMORA_NO_FEATURE(cef_web_urlrequest_create);
  return nullptr;
}
// The encoding and URI are ignored. The stream is released because no reader takes it over.
extern "C" cef_xml_reader_t* CEF_EXPORT_CALL cef_xml_reader_create(cef_stream_reader_t* stream,
                                                                   cef_xml_encoding_type_t encodingType,
                                                                   const cef_string_t* URI) {
  Release(stream);
  VELMORA_NO_FEATURE(cef_xml_reader_create);
  return nullptr;
}
#ifndef VELMORA_ENGINE_OMIT_ZIP_READER
extern "C" cef_zip_reader_t* CEF_EXPORT_CALL cef_zip_reader_create(cef_stream_reader_t* stream) {
  Release(stream);
  VELMORA_NO_FEATURE(cef_zip_reader_create);
  return nullptr;
}
#endif

// The engine revision this stand-in answers to.
extern "C" int CEF_EXPORT_CALL cef_build_revision() {
  // Only the call is journaled; the answer is the same fixed value on every call.
  Journal("cef_build_revision");
  return 1;
}

// Both cookie manager entry points answer null, so the program has no cookie store to reach.
extern "C" cef_cookie_manager_t* CEF_EXPORT_CALL cef_cookie_manager_get_global_manager() {
  VELMORA_NO_FEATURE(cef_cookie_manager_get_global_manager);
  return nullptr;
}
extern "C" cef_cookie_manager_t* CEF_EXPORT_CALL cef_cookie_manager_create_manager(const cef_string_t* path) {
  VELMORA_NO_FEATURE(cef_cookie_manager_create_manager);
  return nullptr;
}

extern "C" size_t CEF_EXPORT_CALL cef_get_web_plugin_count() {
  // The count is journaled with its result, unlike the other calls here. A program that walks
  // plug-ins by count then never calls the lookups below.
  Journal("cef_get_web_plugin_count result=0");
  return 0;
}
extern "C" cef_web_plugin_info_t* CEF_EXPORT_CALL cef_get_web_plugin_info(int index) {
  // The index is not checked; any index, in range or not, gets null.
  VELMORA_NO_FEATURE(cef_get_web_plugin_info);
  return nullptr;
}
extern "C" cef_web_plugin_info_t* CEF_EXPORT_CALL cef_get_web_plugin_info_byname(const cef_string_t* name) {
  VELMORA_NO_FEATURE(cef_get_web_plugin_info_byname);
  return nullptr;
}

extern "C" int CEF_EXPORT_CALL cef_get_geolocation(cef_get_geolocation_callback_t* callback) {
  // The callback is released without being run, so no position ever reaches the program. A zero
  // answer says no request was started.
  Release(callback);
  VELMORA_NO_FEATURE(cef_get_geolocation);
  return 0;
}
