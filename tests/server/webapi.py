"""The web API ("api2/", "api/v2.1/"), the pages a browser opens for it and
the file-server transfer links, over the same state as the sync protocol.
See README.md for every request and its reply."""

from aiohttp import web

from objects import ObjectError
from web import Call, WebError, compile_routes, json_body
from webaccounts import AccountsApi
from webfiles import FilesApi
from webshare import SharingApi


class WebApi(AccountsApi, FilesApi, SharingApi):
    def __init__(self, state, protocol, notifier):
        super().__init__(state, protocol, notifier)
        self.routes = compile_routes(AccountsApi.ROUTES + FilesApi.ROUTES + SharingApi.ROUTES)

    async def dispatch(self, request, body):
        """The answer to a web request, or None when the path is not one."""
        matched = False
        for method, rx, name, auth in self.routes:
            m = rx.match(request.path)
            if not m:
                continue
            matched = True
            if method != request.method:
                continue
            args = m.groupdict()
            prefix = args.pop("prefix")
            try:
                user = self.authenticate(request, auth)
                return await getattr(self, name)(Call(request, body, args, user, prefix))
            except WebError as err:
                return err.response()
            except ObjectError as err:
                return json_body({"error_msg": "Library is damaged: %s" % err}, 500)
        return web.Response(status=405) if matched else None
