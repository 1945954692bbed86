/*
 * ScopedRegistration: a value held in one of the client's few process-wide
 * slots (gui-client/README.md lists them and why) for as long as the
 * registration lives. It registers the value when made and puts back the
 * value it replaced when destroyed, so whoever owns the registration
 * unhooks it by going, in the reverse order of construction, with no
 * setter called with null at exit:
 *
 *     ExchangeHooks m_hooks;                            // members, in order
 *     ScopedRegistration<ExchangeHooks *> m_registered{setExchangeHooks, &m_hooks};
 *
 * The slot's setter takes the new value and returns the one it replaces.
 * Registrations of one slot must end in the reverse order of their start
 * (they nest). GUI thread only, as the slots' registration is.
 */
#ifndef TV_CLIENT_SCOPED_REGISTRATION_H
#define TV_CLIENT_SCOPED_REGISTRATION_H

#include <utility>

template<typename Value>
class ScopedRegistration
{
public:
    using Setter = Value (*)(Value);

    ScopedRegistration(Setter set, Value value) : m_set(set), m_previous(set(std::move(value))) { }
    ~ScopedRegistration() { m_set(std::move(m_previous)); }

    ScopedRegistration(const ScopedRegistration &) = delete;
    ScopedRegistration &operator=(const ScopedRegistration &) = delete;

private:
    Setter m_set;
    Value m_previous;
};

#endif
