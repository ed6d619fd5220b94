/*
 * Loads the library and binds its functions by name; after a success, further calls return at
 * once.
 */
#include "CMicroHttpdLibrary.h"

bool CMicroHttpdLibrary::Load()
{
    if (m_bReady)
        return true;
    if (!m_Library.Load(LIBRARY_NAME))
        return false;
    m_bReady = m_Library.BindProcedure("MHD_start_daemon", pfnStartDaemon) && m_Library.BindProcedure("MHD_stop_daemon", pfnStopDaemon) &&
               m_Library.BindProcedure("MHD_create_response_from_buffer", pfnCreateResponseFromBuffer) &&
               m_Library.BindProcedure("MHD_add_response_header", pfnAddResponseHeader) && m_Library.BindProcedure("MHD_queue_response", pfnQueueResponse) &&
               m_Library.BindProcedure("MHD_destroy_response", pfnDestroyResponse);
    // All functions or none: after a failure the pointers bound so far lead into the unloaded
    // library, so they may be called only once Load has answered true.
    if (!m_bReady)
        m_Library.Unload();
    return m_bReady;
}
