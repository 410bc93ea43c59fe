// The translation unit of the shared precompiled headers (see fws_use_precompiled_headers).
