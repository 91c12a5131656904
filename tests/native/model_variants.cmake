# Test-only modules of the message model. Variants for the import-failure tests of the
# modules that bind them: built from the real sources under names of their own.
#   _probe_cookies_missing_writer     exports no write_cookie_for_response
#   _probe_cookies_other_prototype    exports write_cookie_for_response with a dispatch flag
#   _probe_messages_small_response    Response instances smaller than ResponseObject
function(skelvane_model_variant name sources definition)
  skelvane_test_module(${name} ${sources})
  target_include_directories(${name} PRIVATE ${SKELVANE_MODEL_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${definition}=1)
endfunction()

skelvane_model_variant(_probe_cookies_missing_writer "${SKELVANE_MODEL_COOKIES_SOURCES}" MODEL_PROBE_MISSING_WRITER)
skelvane_model_variant(_probe_cookies_other_prototype "${SKELVANE_MODEL_COOKIES_SOURCES}" MODEL_PROBE_OTHER_PROTOTYPE)
skelvane_model_variant(_probe_messages_small_response "${SKELVANE_MODEL_MESSAGES_SOURCES}" MODEL_PROBE_SMALL_RESPONSE)

# The binder: the message model bound as the writers bind it, called natively.
skelvane_test_module(_probe_model_binder model_binder.cpp)
target_include_directories(_probe_model_binder PRIVATE ${SKELVANE_MODEL_INCLUDES})
