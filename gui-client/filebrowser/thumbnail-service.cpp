#include "thumbnail-service.h"

ThumbnailService *ThumbnailService::instance()
{
    static ThumbnailService *service = new ThumbnailService;
    return service;
}

void ThumbnailService::start() { }
