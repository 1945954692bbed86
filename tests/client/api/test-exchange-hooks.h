/*
 * The exchange hooks of a test program: one set, registered on first use,
 * whose members a test fills with its stand-ins and clears when done.
 *
 *     testExchangeHooks().status = &m_status;
 *     ...
 *     testExchangeHooks().status = nullptr;
 */
#ifndef TV_CLIENT_TEST_EXCHANGE_HOOKS_H
#define TV_CLIENT_TEST_EXCHANGE_HOOKS_H

#include "exchange-hooks.h"

inline ExchangeHooks &testExchangeHooks()
{
    static ExchangeHooks hooks;
    setExchangeHooks(&hooks);
    return hooks;
}

#endif
