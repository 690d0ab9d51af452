// libgio-2.0.so.0, opened on first use (platform/lazy_library.h): the functions
// we call, and each name made a call through the table.
#pragma once

#include <gio/gio.h>

#include "platform/lazy_library.h"

// Not all of these live in libgio itself: g_free and the g_variant_ functions belong to GLib and
// g_object_unref to GObject. They are still found through the one handle, because dlsym also
// searches the libraries that the opened one depends on. Some entries serve GLib's macros rather
// than direct calls: G_DBUS_CONNECTION() uses g_dbus_connection_get_type and
// g_type_check_instance_cast, and G_VARIANT_TYPE() uses g_variant_type_checked_. Removing one
// because its name is not found in the calling code would leave such a macro with a direct
// reference to the library. Each entry needs its #define below.
#define KF_GIO_FUNCTIONS(X)                           \
  X(g_cancellable_cancel)                             \
  X(g_cancellable_new)                                \
  X(g_dbus_address_escape_value)                      \
  X(g_dbus_connection_call)                           \
  X(g_dbus_connection_close_sync)                     \
  X(g_dbus_connection_flush_sync)                     \
  X(g_dbus_connection_get_type)                       \
  X(g_dbus_connection_get_unique_name)                \
  X(g_dbus_connection_new_for_address)                \
  X(g_dbus_connection_new_for_address_finish)         \
  X(g_dbus_connection_send_message_with_reply)        \
  X(g_dbus_connection_send_message_with_reply_finish) \
  X(g_dbus_connection_set_exit_on_close)              \
  X(g_dbus_connection_signal_subscribe)               \
  X(g_dbus_connection_signal_unsubscribe)             \
  X(g_dbus_message_get_body)                          \
  X(g_dbus_message_get_message_type)                  \
  X(g_dbus_message_get_sender)                        \
  X(g_dbus_message_new_method_call)                   \
  X(g_dbus_message_set_body)                          \
  X(g_dbus_message_to_gerror)                         \
  X(g_error_free)                                     \
  X(g_filename_from_uri)                              \
  X(g_free)                                           \
  X(g_main_context_iteration)                         \
  X(g_main_context_new)                               \
  X(g_main_context_pop_thread_default)                \
  X(g_main_context_push_thread_default)               \
  X(g_main_context_unref)                             \
  X(g_object_unref)                                   \
  X(g_source_attach)                                  \
  X(g_source_destroy)                                 \
  X(g_source_set_callback)                            \
  X(g_source_unref)                                   \
  X(g_timeout_source_new)                             \
  X(g_type_check_instance_cast)                       \
  X(g_variant_builder_add)                            \
  X(g_variant_builder_add_value)                      \
  X(g_variant_builder_end)                            \
  X(g_variant_builder_init)                           \
  X(g_variant_get)                                    \
  X(g_variant_get_child)                              \
  X(g_variant_get_type_string)                        \
  X(g_variant_is_of_type)                             \
  X(g_variant_lookup_value)                           \
  X(g_variant_n_children)                             \
  X(g_variant_new)                                    \
  X(g_variant_new_boolean)                            \
  X(g_variant_new_bytestring)                         \
  X(g_variant_new_string)                             \
  X(g_variant_ref)                                    \
  X(g_variant_ref_sink)                               \
  X(g_variant_type_checked_)                          \
  X(g_variant_unref)

KF_LAZY_LIBRARY_DECLARE(plat::lazy_gio, KF_GIO_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define g_cancellable_cancel (::plat::lazy_gio::Api().g_cancellable_cancel)
#define g_cancellable_new (::plat::lazy_gio::Api().g_cancellable_new)
#define g_dbus_address_escape_value (::plat::lazy_gio::Api().g_dbus_address_escape_value)
#define g_dbus_connection_call (::plat::lazy_gio::Api().g_dbus_connection_call)
#define g_dbus_connection_close_sync (::plat::lazy_gio::Api().g_dbus_connection_close_sync)
#define g_dbus_connection_flush_sync (::plat::lazy_gio::Api().g_dbus_connection_flush_sync)
#define g_dbus_connection_get_type (::plat::lazy_gio::Api().g_dbus_connection_get_type)
#define g_dbus_connection_get_unique_name (::plat::lazy_gio::Api().g_dbus_connection_get_unique_name)
#define g_dbus_connection_new_for_address (::plat::lazy_gio::Api().g_dbus_connection_new_for_address)
#define g_dbus_connection_new_for_address_finish \
  (::plat::lazy_gio::Api().g_dbus_connection_new_for_address_finish)
#define g_dbus_connection_send_message_with_reply \
  (::plat::lazy_gio::Api().g_dbus_connection_send_message_with_reply)
#define g_dbus_connection_send_message_with_reply_finish \
  (::plat::lazy_gio::Api().g_dbus_connection_send_message_with_reply_finish)
#define g_dbus_connection_set_exit_on_close (::plat::lazy_gio::Api().g_dbus_connection_set_exit_on_close)
#define g_dbus_connection_signal_subscribe (::plat::lazy_gio::Api().g_dbus_connection_signal_subscribe)
#define g_dbus_connection_signal_unsubscribe (::plat::lazy_gio::Api().g_dbus_connection_signal_unsubscribe)
#define g_dbus_message_get_body (::plat::lazy_gio::Api().g_dbus_message_get_body)
#define g_dbus_message_get_message_type (::plat::lazy_gio::Api().g_dbus_message_get_message_type)
#define g_dbus_message_get_sender (::plat::lazy_gio::Api().g_dbus_message_get_sender)
#define g_dbus_message_new_method_call (::plat::lazy_gio::Api().g_dbus_message_new_method_call)
#define g_dbus_message_set_body (::plat::lazy_gio::Api().g_dbus_message_set_body)
#define g_dbus_message_to_gerror (::plat::lazy_gio::Api().g_dbus_message_to_gerror)
#define g_error_free (::plat::lazy_gio::Api().g_error_free)
#define g_filename_from_uri (::plat::lazy_gio::Api().g_filename_from_uri)
#define g_free (::plat::lazy_gio::Api().g_free)
#define g_main_context_iteration (::plat::lazy_gio::Api().g_main_context_iteration)
#define g_main_context_new (::plat::lazy_gio::Api().g_main_context_new)
#define g_main_context_pop_thread_default (::plat::lazy_gio::Api().g_main_context_pop_thread_default)
#define g_main_context_push_thread_default (::plat::lazy_gio::Api().g_main_context_push_thread_default)
#define g_main_context_unref (::plat::lazy_gio::Api().g_main_context_unref)
#define g_object_unref (::plat::lazy_gio::Api().g_object_unref)
#define g_source_attach (::plat::lazy_gio::Api().g_source_attach)
#define g_source_destroy (::plat::lazy_gio::Api().g_source_destroy)
#define g_source_set_callback (::plat::lazy_gio::Api().g_source_set_callback)
#define g_source_unref (::plat::lazy_gio::Api().g_source_unref)
#define g_timeout_source_new (::plat::lazy_gio::Api().g_timeout_source_new)
#define g_type_check_instance_cast (::plat::lazy_gio::Api().g_type_check_instance_cast)
#define g_variant_builder_add (::plat::lazy_gio::Api().g_variant_builder_add)
#define g_variant_builder_add_value (::plat::lazy_gio::Api().g_variant_builder_add_value)
#define g_variant_builder_end (::plat::lazy_gio::Api().g_variant_builder_end)
#define g_variant_builder_init (::plat::lazy_gio::Api().g_variant_builder_init)
#define g_variant_get (::plat::lazy_gio::Api().g_variant_get)
#define g_variant_get_child (::plat::lazy_gio::Api().g_variant_get_child)
#define g_variant_get_type_string (::plat::lazy_gio::Api().g_variant_get_type_string)
#define g_variant_is_of_type (::plat::lazy_gio::Api().g_variant_is_of_type)
#define g_variant_lookup_value (::plat::lazy_gio::Api().g_variant_lookup_value)
#define g_variant_n_children (::plat::lazy_gio::Api().g_variant_n_children)
#define g_variant_new (::plat::lazy_gio::Api().g_variant_new)
#define g_variant_new_boolean (::plat::lazy_gio::Api().g_variant_new_boolean)
#define g_variant_new_bytestring (::plat::lazy_gio::Api().g_variant_new_bytestring)
#define g_variant_new_string (::plat::lazy_gio::Api().g_variant_new_string)
#define g_variant_ref (::plat::lazy_gio::Api().g_variant_ref)
#define g_variant_ref_sink (::plat::lazy_gio::Api().g_variant_ref_sink)
#define g_variant_type_checked_ (::plat::lazy_gio::Api().g_variant_type_checked_)
#define g_variant_unref (::plat::lazy_gio::Api().g_variant_unref)
#endif
