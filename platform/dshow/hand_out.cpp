// hand_out.cpp - the last step of every creator: a new object answers the interface asked for.
#include "filter_table.h"

namespace plat::dshow {

HRESULT HandOut(CUnknown* made, REFIID iid, void** object)
{
    if (!made)
        return E_OUTOFMEMORY;
    made->NonDelegatingAddRef();
    const HRESULT hr = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease(); // deletes it when the query failed
    return hr;
}

} // namespace plat::dshow
